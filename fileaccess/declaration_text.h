// Renders a table declaration as text, for traces and diagnostics.
#ifndef FILEACCESS_DECLARATION_TEXT_H_
#define FILEACCESS_DECLARATION_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

#include "fileaccess/descriptors.h"

namespace fileaccess {

// The declaration of `table`, one item per line ("\n" after each):
//   FILE,DRIVER('<driver>'[,'<driver string>'])[,OWNER(******)]
//       [,NAME('<name>')][,CREATE][,ENCRYPT][,RECLAIM][,THREAD]
//   <label> KEY|INDEX(+<field>,-<field>...)[,DUP][,OPT][,NOCASE][,PRIMARY]
//       [,NAME('<name>')]                                 one line per key
//   <label> BLOB|MEMO(<size>)[,NAME('<name>')][,BINARY]   one line per memo
//   RECORD
//   <label> <TYPE>[(<size>)|(@<picture>)|(<digits>,<places>)][, DIM(<d>,..)]
//       [, OVER(<field>)][, NAME('<name>')]               one line per field
//   END
//   END
// The owner password is never shown. A GROUP's fields follow its line and
// are closed by an "END" line of their own. A key component whose position
// names no field shows the position instead of a label. Returns nullopt when
// the record layout cannot be decoded.
std::optional<std::string> DeclarationText(const FileDescriptor& table,
                                           std::string_view driver_name);

}  // namespace fileaccess

#endif  // FILEACCESS_DECLARATION_TEXT_H_
