/*
 * Builds the text form of a table declaration. DeclarationText first decodes the record layout
 * into a field list, so that key components and OVER attributes can name fields by label. It then
 * writes the FILE line, one line per key, one line per memo, and the RECORD block, all into one
 * output string in that order. AppendField writes each field's line and AppendName adds the
 * optional NAME attribute. Group nesting is tracked with a stack of remaining entry counts, so
 * that each GROUP gets an END line of its own.
 */
#include "fileaccess/declaration_text.h"

#include <cstdio>
#include <vector>

#include "fileaccess/record_layout.h"

namespace fileaccess {

namespace {

// Writes nothing for a reference without text, so an undeclared name adds no NAME('') attribute.
void AppendName(std::string* out, const TextRef& name) {
  if (!HasText(name)) return;
  *out += ",NAME('";
  *out += TakeText(name);
  *out += "')";
}

void AppendField(std::string* out, const std::vector<FieldDescriptor>& fields,
                 size_t index) {
  const FieldDescriptor& f = fields[index];
  *out += f.label;
  *out += ' ';
  *out += FieldTypeName(f.type);
  if (IsTextType(f.type)) {
    *out += f.picture.empty() ? "(" + std::to_string(f.size) + ")"
                              : "(@" + f.picture + ")";
  } else if (IsDecimalType(f.type)) {
    // The digit count comes from the byte size: a decimal of size 4 with 2 places prints "(7,2)".
    char digits[32];
    std::snprintf(digits, sizeof digits, "(%u,%u)", 2 * f.size - 1,
                  static_cast<unsigned>(f.places));
    *out += digits;
  }
  if (!f.dimensions.empty()) {
    *out += ", DIM(";
    for (size_t d = 0; d < f.dimensions.size(); ++d) {
      if (d > 0) *out += ',';
      *out += std::to_string(f.dimensions[d]);
    }
    *out += ')';
  }
  // Only for a negative adjustment: OVER names the first earlier field with the same offset, and
  // nothing is added when no earlier field shares it.
  if (f.adjustment < 0) {
    for (size_t j = 0; j < index; ++j) {
      if (fields[j].offset == f.offset) {
        *out += ", OVER(" + fields[j].label + ")";
        break;
      }
    }
  }
  if (!f.external_name.empty()) *out += ", NAME('" + f.external_name + "')";
  *out += '\n';
}

}  // namespace

std::optional<std::string> DeclarationText(const FileDescriptor& table,
                                           std::string_view driver_name) {
  std::vector<FieldDescriptor> fields;
  // A layout that fails to decode gives nullopt, never a partial declaration.
  if (!DecodeRecordLayout(table.record_layout, &fields).ok()) {
    return std::nullopt;
  }
  std::string out = "FILE,DRIVER('";
  out += driver_name;
  if (HasText(table.driver_string)) {
    out += "','";
    out += TakeText(table.driver_string);
  }
  out += "')";
  // Only the presence of an owner is shown; the password text is never copied.
  if (HasText(table.owner)) out += ",OWNER(******)";
  AppendName(&out, table.name);
  if (table.attributes & kTableCreate) out += ",CREATE";
  if (table.attributes & kTableEncrypt) out += ",ENCRYPT";
  if (table.attributes & kTableReclaim) out += ",RECLAIM";
  if (table.attributes & kTableThread) out += ",THREAD";
  out += '\n';

  // The loop stops at key_count and also when the array pointer is null; null entries are skipped.
  for (uint8_t k = 0; k < table.key_count && table.keys != nullptr; ++k) {
    const KeyDescriptor* key = table.keys[k];
    if (key == nullptr) continue;
    out += TakeText(key->label);
    out += (key->attributes & kKeyIndex) ? " INDEX(" : " KEY(";
    for (uint8_t c = 0; c < key->component_count; ++c) {
      if (c > 0) out += ',';
      const int64_t component = key->components[c];
      out += component < 0 ? '-' : '+';
      // The sign gives the direction and the magnitude the 1-based field position. For example, -3
      // prints "-" and fields[2].label, while 9 with five fields, or 0, prints the number itself.
      const uint64_t position = component < 0 ? -component : component;
      if (position >= 1 && position <= fields.size()) {
        out += fields[position - 1].label;
      } else {
        out += std::to_string(position);
      }
    }
    out += ')';
    if (key->attributes & kKeyDup) out += ",DUP";
    if (key->attributes & kKeyOpt) out += ",OPT";
    if (key->attributes & kKeyNocase) out += ",NOCASE";
    if (key->attributes & kKeyPrimary) out += ",PRIMARY";
    AppendName(&out, key->name);
    out += '\n';
  }

  for (uint8_t m = 0; m < table.memo_count && table.memos != nullptr; ++m) {
    const MemoDescriptor* memo = table.memos[m];
    if (memo == nullptr) continue;
    out += TakeText(memo->label);
    out += (memo->attributes & kMemoBlob)
               ? std::string(" BLOB")
               : " MEMO(" + std::to_string(memo->size) + ")";
    AppendName(&out, memo->name);
    if (memo->attributes & kMemoBinary) out += ",BINARY";
    out += '\n';
  }

  out += "RECORD\n";
  std::vector<uint32_t> open_groups;  // entries still to come in each group
  for (size_t i = 0; i < fields.size(); ++i) {
    AppendField(&out, fields, i);
    // Every open group counts this field, so an outer group counts its nested groups' fields too.
    // For example, outer(3), inner(1), x, y gives [3], then [2,1], then [1,0] with an END for
    // inner, then [0] with an END for outer.
    for (uint32_t& remaining : open_groups) --remaining;
    if (fields[i].type == FieldType::kGroup) {
      open_groups.push_back(fields[i].group_entries);
    }
    // Several groups can close on the same field, so this pops until the innermost group still has
    // entries left.
    while (!open_groups.empty() && open_groups.back() == 0) {
      out += "END\n";
      open_groups.pop_back();
    }
  }
  out += "END\nEND\n";
  return out;
}

}  // namespace fileaccess
