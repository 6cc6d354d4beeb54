#include "tools/sample_pair.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "fileaccess/descriptors.h"
#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/record_layout.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/table/table_directory.h"
#include "repair/mcb_layouts.h"

namespace ptf::tools {

namespace {

using fileaccess::DriverOp;
using fileaccess::FieldType;
using fileaccess::FileDescriptor;

// --- Deterministic random numbers ---------------------------------------

// SplitMix64: small, fast and the same on every platform, so that a seed
// always gives the same files.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from lo to hi, both included.
  int64_t Range(int64_t lo, int64_t hi) {
    return lo +
           static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // True with probability `p`.
  bool Chance(double p) { return Unit() < p; }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  template <class T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Next() % N];
  }

 private:
  uint64_t state_;
};

// The generator of one record: the same for a record number in both files.
Rng RecordRng(uint64_t seed, int32_t recno) {
  Rng mix(seed ^ (0xD1B54A32D192ED03ULL * static_cast<uint64_t>(recno)));
  return Rng(mix.Next());
}

// --- Realistic contents ---------------------------------------------------

constexpr const char* kParts[] = {
    "Side panel",  "Top",        "Bottom",       "Back panel",  "Fixed shelf",
    "Adj. shelf",  "Door",       "Drawer front", "Drawer side", "Drawer back",
    "Plinth",      "Top rail",   "Mid rail",     "Frame stile", "Frame rail",
    "Worktop",     "Edge strip", "Hinge set",    "Handle",      "Cam fitting",
    "Dowel pack",  "Glue line",  "CNC drilling", "Edgebanding", "Spray lacquer",
    "Pack & wrap", "Assembly",   "Inspection"};

constexpr const char* kMaterials[] = {
    "18mm MFC white",     "18mm MFC graphite", "18mm oak veneer",
    "19mm walnut veneer", "6mm HDF",           "22mm MDF",
    "25mm MDF",           "0.8mm ABS white",   "2mm ABS oak",
    "38mm laminate",      "12mm birch ply",    "15mm MFC cashmere"};

constexpr const char* kPerSpec[] = {
    "EACH", "PER SHEET", "PER M2", "PER METRE", "PER SET", "PER BATCH", ""};

constexpr const char* kNoteSentences[] = {
    "Check grain direction before cutting; grain runs with the length.",
    "Customer asked for edging on all visible edges, including the back.",
    "Use the 4 mm scoring blade on this material to avoid chipping.",
    "Panels over 2400 mm go to the beam saw, not the vertical saw.",
    "Drill pattern changed in March: 32 mm system, first hole at 37 mm.",
    "Allow 24 hours for the lacquer to cure before packing.",
    "Quality: measure the diagonal on every tenth carcass.",
    "Stock is short on this board; check with purchasing before release.",
    "Edgebander set-up takes longer for 2 mm tape; book it first thing.",
    "Hinge holes are 35 mm, 22.5 mm from the edge, 11 mm deep.",
    "Do not nest these parts with gloss boards; the film marks easily.",
    "Labels go on the hidden face, top left corner.",
    "Old routing program (MCB-114) is obsolete; use MCB-114B.",
    "Reject rate went up after the tooling change; keep an eye on it.",
    "Pack flat with corner protectors; max 20 panels per pallet.",
    "Oversize by 2 mm for post-forming, trim after pressing.",
    "Backs are grooved 8 mm from the rear edge, 6 mm wide.",
    "Operator must sign off the first-off piece before the run.",
    "For export orders use the heat-treated pallets only.",
    "Cutting list rounds up to the nearest whole sheet.",
    "Door fronts are matched in pairs; keep them together through finishing.",
    "Site 3 machines this part on the nested router instead.",
    "Glue temperature 180 C; clean the pot every Friday.",
    "Handles are fitted at dispatch, not on the line.",
    "Tolerance on length is +0/-0.5 mm, on width +/-0.3 mm.",
    "Plinth height follows the leg kit; see drawing revision D.",
    "Material change approved by engineering, ECN 2047.",
    "Customer returns mentioned loose cams; check torque setting.",
    "Spray booth needs 45 minutes set-up between colours.",
    "Use offcuts over 300 mm for drawer bottoms where possible.",
};

constexpr const char* kConditions[] = {
    "W > 600",     "H >= 2100",          "L > 2440",
    "QTY >= 12",   "MATERIAL = 'OAK18'", "FINISH = 'GLOSS'",
    "DOORS = 2",   "EDGE = 'ABS2'",      "SITE = 3",
    "DEPTH < 350", "GRAIN = 'L'",        "ORDERTYPE = 'EXPORT'"};

// The variables and formulas of each expression memo, by label suffix.
struct ExprKind {
  const char* suffix;
  const char* variable;
  const char* formulas[6];
};

constexpr ExprKind kExprKinds[] = {
    {"EXPRHEIGHT",
     "HEIGHT",
     {"H - 2 * EDGE", "H - PLINTH - 18", "ROUND(H * 0.5, 1)", "H - 36",
      "H + OVERSIZE", "FLOOR((H - 4) / 2)"}},
    {"EXPRLENGTHSETUP",
     "SETUP",
     {"0.25 + 0.01 * QTY", "IIF(NEWTOOL, 0.75, 0.25)", "0.5",
      "SETUP_BASE * 1.2", "ROUND(L / 1000 * 0.1, 2)", "0.15 * SHEETS"}},
    {"EXPRMATERIAL",
     "MATERIAL",
     {"'MFC18W'", "'OAK18V'", "IIF(GLOSS, 'MFC18G', 'MFC18W')", "BASEMAT",
      "'MDF22'", "CUSTOMER_BOARD"}},
    {"EXPRPRUNE",
     "PRUNE",
     {"0", "1", "IIF(QTY = 0, 1, 0)", "NOT HASDRAWERS", "DOORS = 0",
      "IIF(W < 150, 1, 0)"}},
    {"EXPRQUANTITY",
     "QUANTITY",
     {"QTY * 2", "QTY * NUP", "CEIL(QTY / 12)", "DOORS * QTY", "SHELVES * QTY",
      "QTY + SPARES"}},
    {"EXPRWIDTHCYCLE",
     "WIDTH",
     {"W - 36", "W / DOORS - 3", "ROUND(W * 1.02, 0)", "W + 4", "DEPTH - 20",
      "(W - 2 * 18) / 2"}},
    {"EXPRRESOURCE",
     "RESOURCE",
     {"'SAW1'", "IIF(L > 2440, 'BEAM', 'SAW2')", "'EDGE2'", "'CNC1'",
      "IIF(GLOSS, 'SPRAY2', 'SPRAY1')", "'BENCH'"}},
};

const ExprKind& ExprKindOf(std::string_view suffix) {
  for (const ExprKind& kind : kExprKinds) {
    if (suffix == kind.suffix) return kind;
  }
  throw std::logic_error("no expression kind for " + std::string(suffix));
}

// Notes of about 1.5 KB: sentences in short paragraphs.
std::string MakeNotes(Rng& rng) {
  const size_t target = static_cast<size_t>(rng.Range(1300, 1700));
  std::string text;
  int in_paragraph = 0;
  while (text.size() < target) {
    std::string sentence = rng.Pick(kNoteSentences);
    if (!text.empty()) text += in_paragraph == 0 ? "\n" : " ";
    text += sentence;
    in_paragraph = (in_paragraph + 1) % static_cast<int>(rng.Range(2, 4));
  }
  return text;
}

// An expression of about 200 bytes: a comment and IF blocks.
std::string MakeExpression(Rng& rng, const ExprKind& kind) {
  const size_t target = static_cast<size_t>(rng.Range(150, 260));
  std::string text = std::string("! ") + kind.variable + " for " +
                     rng.Pick(kParts) + ", rev " +
                     std::to_string(rng.Range(1, 9)) + "\n";
  text +=
      std::string(kind.variable) + " = " + kind.formulas[rng.Next() % 6] + "\n";
  while (text.size() < target) {
    text += std::string("IF ") + rng.Pick(kConditions) + " THEN " +
            kind.variable + " = " + kind.formulas[rng.Next() % 6] + "\n";
  }
  if (text.back() == '\n') text.pop_back();
  return text;
}

std::string Decimal(int64_t value) { return std::to_string(value); }

std::string DimensionText(Rng& rng, const char* variable) {
  if (rng.Chance(0.3)) {
    return std::string(variable) + "-" + Decimal(rng.Range(1, 6) * 6);
  }
  return Decimal(rng.Range(2, 240) * 10);
}

std::string DateText(Rng& rng) {
  char text[16];
  std::snprintf(
      text, sizeof text, "%04d%02d%02d%02d%02d",
      static_cast<int>(rng.Range(2018, 2021)),
      static_cast<int>(rng.Range(1, 12)), static_cast<int>(rng.Range(1, 28)),
      static_cast<int>(rng.Range(6, 18)), static_cast<int>(rng.Range(0, 59)));
  return text;
}

std::string TimeText(Rng& rng) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", static_cast<int>(rng.Range(0, 2)),
                static_cast<int>(rng.Range(0, 59)));
  return text;
}

using Value = std::variant<int64_t, double, std::string>;
using Fields = std::map<std::string, Value>;

// The memos the repair copies, by label suffix.
constexpr std::string_view kCopiedSuffixes[] = {
    "NOTES",           "EXPRPRUNE",      "EXPRMATERIAL", "EXPRQUANTITY",
    "EXPRLENGTHSETUP", "EXPRWIDTHCYCLE", "EXPRHEIGHT"};

constexpr int32_t kSiteCount = 8;

struct Record {
  int32_t recno = 0;
  Fields fields;                                 // by label suffix
  std::map<std::string, std::string> old_memos;  // by label suffix
  std::map<std::string, std::string> new_memos;
};

// Record `recno` of the sample: its ordinary fields for both layouts and
// its memos as each file holds them.
Record MakeRecord(uint64_t seed, int32_t recno) {
  Rng rng = RecordRng(seed, recno);
  Record r;
  r.recno = recno;
  Fields& f = r.fields;

  for (std::string_view suffix : kCopiedSuffixes) {
    std::string text;
    if (suffix == "NOTES") {
      if (!rng.Chance(0.1)) text = MakeNotes(rng);
    } else if (!rng.Chance(0.2)) {
      text = MakeExpression(rng, ExprKindOf(suffix));
    }
    r.old_memos[std::string(suffix)] = text;
    r.new_memos[std::string(suffix)] = "";
  }
  r.new_memos["EXPRRESOURCE"] =
      rng.Chance(0.25) ? "" : MakeExpression(rng, ExprKindOf("EXPRRESOURCE"));
  const auto used = [&r](const char* suffix) -> int64_t {
    const auto old = r.old_memos.find(suffix);
    if (old != r.old_memos.end()) return old->second.empty() ? 0 : 1;
    return r.new_memos[suffix].empty() ? 0 : 1;
  };

  f["RECNO"] = int64_t{recno};
  f["WRITEDOPE"] = DateText(rng);
  f["WRITESITE"] = rng.Range(1, kSiteCount);
  f["BASEDON"] = rng.Chance(0.4) ? rng.Range(1, std::max(recno, 1)) : 0;
  f["BASEDONEDITED"] = rng.Chance(0.2) ? int64_t{1} : int64_t{0};
  f["EDITED"] = rng.Chance(0.3) ? int64_t{1} : int64_t{0};
  f["LIKEROOT"] = rng.Chance(0.5) ? rng.Range(1, std::max(recno, 1)) : 0;
  f["ASSEMBLY"] = rng.Range(1000, 1250);
  f["PROCESS"] = rng.Range(1, 40);
  f["RANK"] = rng.Range(1, 30) * 10;
  f["DISABLED"] = rng.Chance(0.03) ? int64_t{1} : int64_t{0};
  static constexpr const char* kRecTypes[] = {"P", "O", "M", "R"};
  static constexpr const char* kSubTypes[] = {"", "S", "C", "E", "X"};
  f["RECTYPE"] = std::string(rng.Pick(kRecTypes));
  f["SUBTYPE"] = std::string(rng.Pick(kSubTypes));
  f["ITEMNAME"] = std::string(rng.Pick(kParts)) + " " + rng.Pick(kMaterials);
  f["LIKEPROCESS"] = rng.Chance(0.3) ? rng.Range(1, 40) : 0;
  f["LOCATION"] = rng.Range(1, 60);
  f["PARTGROUP"] = rng.Range(1, 25);
  f["MATERIAL"] = rng.Range(100, 160);
  f["QUANTITY"] = rng.Chance(0.2)
                      ? std::string("QTY*") + Decimal(rng.Range(2, 4))
                      : Decimal(rng.Range(1, 8));
  f["LENGTH"] = DimensionText(rng, "H");
  f["WIDTH"] = DimensionText(rng, "W");
  f["HEIGHT"] = Decimal(rng.Chance(0.8) ? 18 : rng.Range(6, 38));
  f["CYCLESEXTRA"] = static_cast<double>(rng.Range(0, 8)) * 0.25;
  f["LENGTHEXTRA"] = Decimal(rng.Range(0, 4));
  f["WIDTHEXTRA"] = Decimal(rng.Range(0, 4));
  f["CONDITIONALEXTRALENGTH"] = rng.Range(0, 1);
  f["CONDITIONALEXTRAWIDTH"] = rng.Range(0, 1);
  f["CUTWIDTH"] = std::string(rng.Chance(0.5) ? "4.4" : "3.2");
  f["ROTATEALLOWED"] = rng.Range(0, 1);
  f["ISNONSTOCKED"] = rng.Chance(0.1) ? int64_t{1} : int64_t{0};
  f["OPCOUNT"] = rng.Range(1, 6);
  f["NUP"] = rng.Range(1, 4);
  f["FRACTIONALMARGIN"] = static_cast<double>(rng.Range(0, 20)) / 100.0;
  f["REJECTRATE"] = static_cast<double>(rng.Range(0, 50)) / 1000.0;
  f["RESGROUP"] = rng.Range(1, 12);
  f["RESOURCE"] = rng.Range(1, 45);
  f["QTIME"] = TimeText(rng);
  f["STEPSETUPTIME"] = TimeText(rng);
  f["ITERATIONTIME"] = TimeText(rng);
  f["DWELLTIME"] = rng.Range(0, 600);
  f["USEQTYPERSPEC"] = std::string(rng.Pick(kPerSpec));
  f["USELENSETPERSPEC"] = std::string(rng.Pick(kPerSpec));
  f["USEWIDCYCPERSPEC"] = std::string(rng.Pick(kPerSpec));
  f["USEHEIGHTPERSPEC"] = std::string(rng.Pick(kPerSpec));
  f["USEEXPRPRUNE"] = used("EXPRPRUNE");
  f["USEEXPRRESOURCE"] = used("EXPRRESOURCE");
  f["USEEXPRMATERIAL"] = used("EXPRMATERIAL");
  f["USEEXPRQUANTITY"] = used("EXPRQUANTITY");
  f["USEEXPRLENGTHSETUP"] = used("EXPRLENGTHSETUP");
  f["USEEXPRWIDTHCYCLE"] = used("EXPRWIDTHCYCLE");
  f["USEEXPRHEIGHT"] = used("EXPRHEIGHT");
  f["USEEXPROPCOUNT"] = rng.Range(0, 1);
  f["USEEXPRLIKEPROCESS"] = rng.Range(0, 1);
  f["USEEXPRNOTES"] = used("NOTES");
  // The QUAL fields are numbers in the current layout and their decimal
  // text in the old one (the upgrade converted them).
  for (const char* qual :
       {"QUALPRUNE", "QUALRESOURCE", "QUALMATERIAL", "QUALQUANTITY",
        "QUALLENGTH", "QUALWIDTH", "QUALHEIGHT", "QUALSTEPSETUPTIME",
        "QUALITERATIONTIME", "QUALOPCOUNT", "QUALLIKEPROCESS", "QUALNOTES"}) {
    f[qual] = rng.Chance(0.6) ? int64_t{0} : rng.Range(1, 500);
  }
  return r;
}

// --- SITES ------------------------------------------------------------------

struct Site {
  const char* code;
  const char* name;
  const char* country;
  int64_t active;
  const char* address;
};

constexpr Site kSites[kSiteCount] = {
    {"LDS", "Leeds works", "GB", 1,
     "Unit 4, Ring Road\nLeeds LS12 6AA\nUnited Kingdom"},
    {"BHX", "Birmingham panel plant", "GB", 1,
     "Tyburn Road 220\nBirmingham B24 8NB\nUnited Kingdom"},
    {"EIN", "Eindhoven assembly", "NL", 1,
     "Kanaaldijk 17\n5611 AB Eindhoven\nNetherlands"},
    {"LYS", "Lyon finishing", "FR", 1,
     "12 rue de l'Industrie\n69007 Lyon\nFrance"},
    {"GDN", "Gdansk cutting centre", "PL", 1,
     "ul. Marynarki 5\n80-001 Gdansk\nPoland"},
    {"MKE", "Milwaukee plant", "US", 1,
     "3400 W Lincoln Ave\nMilwaukee WI 53215\nUSA"},
    // The address holds a character beyond ASCII (Windows-1252 0xE1).
    {"BRN", "Brno edging", "CZ", 1,
     "Vidensk\xe1 88\n619 00 Brno\nCzech Republic"},
    {"OSL", "Oslo showroom", "NO", 0, "Karl Johans gate 9\n0154 Oslo\nNorway"},
};

struct SiteField {
  const char* label;
  FieldType type;
  uint32_t size;
};

constexpr SiteField kSitesFields[] = {
    {"SITES:ID", FieldType::kLong, 4},
    {"SITES:CODE", FieldType::kString, 8},
    {"SITES:NAME", FieldType::kString, 40},
    {"SITES:COUNTRY", FieldType::kString, 2},
    {"SITES:ACTIVE", FieldType::kByte, 1},
};
constexpr uint32_t kSitesRecordLength = 4 + 8 + 40 + 2 + 1;

// --- Writing rows through the driver ---------------------------------------

std::string Suffix(std::string_view label) {
  const size_t colon = label.rfind(':');
  return std::string(colon == std::string_view::npos ? label
                                                     : label.substr(colon + 1));
}

// Sets the fields of a table's record buffer from values keyed by label
// suffix.
class RowFiller {
 public:
  explicit RowFiller(const FileDescriptor& table) {
    const fileaccess::LayoutDecodeResult result =
        fileaccess::DecodeRecordLayout(table.record_layout, &fields_);
    if (!result.ok()) throw std::logic_error("undecodable sample layout");
  }

  void Fill(FileDescriptor* table, const Fields& values) const {
    fileaccess::ClearRecord(table->record_layout, table->record_buffer,
                            table->record_length);
    fileaccess::RecordBuffer buffer(*table);
    for (const fileaccess::FieldDescriptor& field : fields_) {
      const auto found = values.find(Suffix(field.label));
      if (found == values.end()) {
        throw std::logic_error("no sample value for " + field.label);
      }
      Set(&buffer, field, found->second);
    }
  }

 private:
  static void Set(fileaccess::RecordBuffer* buffer,
                  const fileaccess::FieldDescriptor& field,
                  const Value& value) {
    const auto integer = [&] {
      if (const auto* v = std::get_if<int64_t>(&value)) return *v;
      throw std::logic_error("not a number: " + field.label);
    };
    switch (field.type) {
      case FieldType::kByte:
        buffer->SetByte(field.offset, static_cast<uint8_t>(integer()));
        return;
      case FieldType::kShort:
        buffer->SetShort(field.offset, static_cast<int16_t>(integer()));
        return;
      case FieldType::kLong:
        buffer->SetLong(field.offset, static_cast<int32_t>(integer()));
        return;
      case FieldType::kReal:
        buffer->SetReal(field.offset, std::get<double>(value));
        return;
      case FieldType::kString:
        buffer->SetString(field.offset, field.size,
                          std::holds_alternative<std::string>(value)
                              ? std::get<std::string>(value)
                              : std::to_string(integer()));
        return;
      default:
        throw std::logic_error("no sample value of this type: " + field.label);
    }
  }

  std::vector<fileaccess::FieldDescriptor> fields_;
};

void SetMemos(FileDescriptor* table,
              const std::map<std::string, std::string>& memos) {
  for (uint8_t i = 0; i < table->memo_count; ++i) {
    fileaccess::MemoDescriptor* memo = table->memos[i];
    if (memo->buffer == nullptr) throw std::logic_error("memo without buffer");
    const auto found = memos.find(Suffix(fileaccess::TakeText(memo->label)));
    const std::string_view text =
        found == memos.end() ? std::string_view() : found->second;
    if (text.size() > memo->size)
      throw std::logic_error("sample memo too long");
    fileaccess::StoreFixed(text, memo->buffer, memo->size);
  }
}

// The 256-character name variables of the two SITES tables.
constexpr std::array<char, repair::kMcbNameSize> Blanks() {
  std::array<char, repair::kMcbNameSize> blanks{};
  blanks.fill(' ');
  return blanks;
}
std::array<char, repair::kMcbNameSize> g_new_sites_name = Blanks();
std::array<char, repair::kMcbNameSize> g_old_sites_name = Blanks();

// Positions in the template.
constexpr size_t kNewMcb = repair::kMcbTable;
constexpr size_t kOldMcb = repair::kMcb21P4P0Table;
constexpr size_t kNewSites = 2;
constexpr size_t kOldSites = 3;

fileaccess::TableDeclaration MakeSitesDeclaration(
    std::array<char, repair::kMcbNameSize>* name) {
  fileaccess::TableDeclaration decl;
  decl.driver_entry = &PtfDriverEntry;
  decl.name = fileaccess::TextRef::Fixed(name->data(), repair::kMcbNameSize);
  decl.attributes = fileaccess::kTableCreate | fileaccess::kTableThread;
  decl.record_length = kSitesRecordLength;
  fileaccess::RecordLayoutBuilder builder;
  for (const SiteField& row : kSitesFields) {
    fileaccess::FieldSpec field;
    field.type = row.type;
    field.size = row.size;
    field.label = row.label;
    builder.Add(std::move(field));
  }
  decl.record_layout = builder.Finish();
  decl.keys.push_back(
      {"SITES:IDKEY", "", fileaccess::kKeyOpt | fileaccess::kKeyNocase, {1}});
  decl.keys.push_back(
      {"SITES:CODEKEY",
       "",
       fileaccess::kKeyDup | fileaccess::kKeyOpt | fileaccess::kKeyNocase,
       {2}});
  decl.memos.push_back({"SITES:ADDRESS", "", fileaccess::kMemoDeclared, 512});
  return decl;
}

const fileaccess::TableTemplate& Tables() {
  // Function-local static: it outlives the main thread's teardown, which
  // destroys the tables when the program ends.
  static const fileaccess::TableTemplate tables([] {
    std::vector<fileaccess::TableDeclaration> decls =
        repair::McbDeclarations(&PtfDriverEntry);
    decls.push_back(MakeSitesDeclaration(&g_new_sites_name));
    decls.push_back(MakeSitesDeclaration(&g_old_sites_name));
    return decls;
  }());
  return tables;
}

// Throws when the last operation failed.
void Check(std::string_view what, std::string_view table,
           std::string_view file) {
  if (fileaccess::ERRORCODE() == 0) return;
  std::string message = std::string("cannot ") + std::string(what) + " " +
                        std::string(table) + " in " + std::string(file) + ": " +
                        std::string(fileaccess::Clip(fileaccess::ERROR()));
  const std::string driver = fileaccess::DriverErrorText();
  if (!driver.empty()) {
    message += " (" +
               std::string(fileaccess::Clip(fileaccess::DriverErrorCode())) +
               " " + driver + ")";
  }
  throw SampleError(message);
}

struct TableUse {
  FileDescriptor* table;
  const char* label;
  std::string file;
};

// The completed name of a data file, refusing names that hold a table.
std::string PhysicalName(const std::string& name) {
  if (name.find_first_of("*?") != std::string::npos) {
    throw SampleError("wild cards are not file names: " + name);
  }
  std::string physical;
  std::string table_name;
  if (SplitName(DefaultEngine(), name, &physical, &table_name) != 0) {
    throw SampleError("invalid file name: " + name);
  }
  if (table_name != kUnnamedTable) {
    throw SampleError("give a file name without a table: " + name);
  }
  return physical;
}

bool Exists(const std::string& name) {
  return !platform::ListDirectory(name, platform::kAttrHidden |
                                            platform::kAttrSystem |
                                            platform::kAttrDirectory)
              .empty();
}

void Prepare(const std::string& physical, bool force) {
  if (!Exists(physical)) return;
  if (!force) {
    throw SampleError(physical + " exists; give --force to replace it");
  }
  if (const int rc = platform::DefaultFileSystem()->Delete(physical); rc != 0) {
    throw SampleError("cannot delete " + physical + " (error " +
                      std::to_string(rc) + ")");
  }
}

void Name(std::array<char, repair::kMcbNameSize>* variable,
          const std::string& file, std::string_view table) {
  const std::string name =
      file + std::string(kTableSeparator) + std::string(table);
  if (name.size() > variable->size()) {
    throw SampleError("file name too long: " + file);
  }
  fileaccess::StoreFixed(name, variable->data(), variable->size());
}

// --- Loading --------------------------------------------------------------

// One record of NewFile's MCB: its RECNO and whether OldFile has it too.
struct PlannedRow {
  int32_t recno = 0;
  bool in_old = false;
};

// The records of the sample, derived from the seed alone.
std::vector<PlannedRow> PlanRows(const SampleOptions& options) {
  Rng plan(options.seed);
  // Besides the few records chosen at random, one in the middle always has
  // no partner, so that even a small sample shows a skipped record.
  const int32_t always_missing =
      options.rows >= 4 ? static_cast<int32_t>(plan.Range(options.rows / 4,
                                                          options.rows * 3 / 4))
                        : -1;
  std::vector<PlannedRow> rows;
  rows.reserve(static_cast<size_t>(options.rows));
  int32_t recno = 0;
  for (int32_t i = 0; i < options.rows; ++i) {
    // Record numbers grow with gaps, as where records were deleted.
    recno += plan.Chance(0.08) ? static_cast<int32_t>(plan.Range(2, 5)) : 1;
    const bool in_old = !plan.Chance(0.02) && i != always_missing;
    rows.push_back({recno, in_old});
  }
  return rows;
}

enum class FileSide { kNew, kOld };

// How the rows of a pair are loaded; both give the same records, key
// entries and record numbers.
enum class LoadMethod {
  // Every row added with its keys, all of a file's rows in one transaction:
  // the keys cost no extra commits, but each row's key maintenance costs
  // more the larger the key trees grow. For small pairs.
  kAddInOneTransaction,
  // The rows appended without their key entries, in transactions of
  // kRowsPerCommit rows, and the keys built once at the end in key order.
  // The build commits once for every key (67 of them), which a large pair
  // outweighs.
  kAppendThenBuild,
};

// The most rows of MCB a pair loaded with kAddInOneTransaction has (one
// transaction then holds about 8 MB of changed pages).
constexpr int32_t kMaxRowsAddedWithKeys = 2000;

// The rows of MCB that go out in one commit with kAppendThenBuild. The rows
// and their memos are about 3 KB, so that a load holds a few MB of changed
// pages at a time (longer transactions were measured slower: the page
// cache's lookups grow with the pages it holds).
constexpr int32_t kRowsPerCommit = 1000;

// Keeps a file in a transaction (LOGOUT through one of its tables) and
// commits it in steps: the changes of a transaction wait in memory until
// its COMMIT, so that many rows go out in one commit instead of one commit
// for every few rows. A transaction still open when the load fails is
// rolled back.
class LoadTransaction {
 public:
  explicit LoadTransaction(const TableUse& use) : use_(use) { Begin(); }
  ~LoadTransaction() {
    if (state_ == State::kLoggedOut) fileaccess::Rollback(use_.table);
  }
  LoadTransaction(const LoadTransaction&) = delete;
  LoadTransaction& operator=(const LoadTransaction&) = delete;

  // Commits what was loaded since the last step and begins the next.
  void Step() {
    End();
    Begin();
  }
  // Commits what was loaded since the last step.
  void End() {
    state_ = State::kCommitted;
    fileaccess::Commit(use_.table);
    Check("commit", use_.label, use_.file);
  }

 private:
  enum class State { kLoggedOut, kCommitted };

  void Begin() {
    fileaccess::DispatchOperation(DriverOp::kLOGOUT, use_.table);
    Check("begin a transaction on", use_.label, use_.file);
    state_ = State::kLoggedOut;
  }

  const TableUse& use_;
  State state_ = State::kCommitted;
};

// Loads one file's MCB and SITES in transactions, as `method` says: outside
// a transaction an ADD with MCB's 39 keys changes so many pages that nearly
// every ADD would end in a commit of its own. The rows of the two tables
// are interleaved as in a file in use, and record numbers are issued in
// the same order whatever the method.
void LoadFile(const std::vector<PlannedRow>& plan, uint64_t seed,
              LoadMethod method, FileSide side, const TableUse& mcb,
              const RowFiller& mcb_filler, const TableUse& sites,
              const RowFiller& sites_filler) {
  const DriverOp op = method == LoadMethod::kAddInOneTransaction
                          ? DriverOp::kADD
                          : DriverOp::kAPPEND;
  const int64_t rows_per_commit = method == LoadMethod::kAddInOneTransaction
                                      ? static_cast<int64_t>(plan.size())
                                      : kRowsPerCommit;
  const auto store = [op](const TableUse& use) {
    fileaccess::DispatchOperation(op, use.table);
    Check("add a row to", use.label, use.file);
  };
  int32_t sites_added = 0;
  const auto add_site = [&] {
    const Site& site = kSites[sites_added];
    const Fields values = {
        {"ID", int64_t{sites_added + 1}},
        {"CODE", std::string(site.code)},
        {"NAME", std::string(site.name)},
        {"COUNTRY", std::string(site.country)},
        {"ACTIVE", int64_t{site.active}},
    };
    sites_filler.Fill(sites.table, values);
    SetMemos(sites.table, {{"ADDRESS", site.address}});
    store(sites);
    ++sites_added;
  };

  LoadTransaction transaction(mcb);
  const auto rows = static_cast<int64_t>(plan.size());
  int64_t since_commit = 0;
  for (int64_t i = 0; i < rows; ++i) {
    // The site rows are added in between the MCB rows.
    const auto sites_due = static_cast<int32_t>(
        std::min<int64_t>(kSiteCount, i * kSiteCount / rows + 1));
    while (sites_added < sites_due) add_site();

    const PlannedRow& row = plan[static_cast<size_t>(i)];
    if (side == FileSide::kOld && !row.in_old) continue;
    const Record record = MakeRecord(seed, row.recno);
    mcb_filler.Fill(mcb.table, record.fields);
    SetMemos(mcb.table,
             side == FileSide::kNew ? record.new_memos : record.old_memos);
    store(mcb);
    if (++since_commit == rows_per_commit) {
      transaction.Step();
      since_commit = 0;
    }
  }
  while (sites_added < kSiteCount) add_site();
  transaction.End();
}

}  // namespace

SampleSummary MakeSamplePair(const SampleOptions& options) {
  if (options.rows < 0) throw SampleError("the row count must not be negative");
  SampleSummary summary;
  summary.new_file = PhysicalName(options.new_file);
  summary.old_file = PhysicalName(options.old_file);
  if (summary.new_file == summary.old_file) {
    throw SampleError("NEW and OLD must be different files");
  }
  Prepare(summary.new_file, options.force);
  Prepare(summary.old_file, options.force);

  const fileaccess::TableTemplate& tables = Tables();
  Name(&repair::McbName, summary.new_file, "MCB");
  Name(&repair::Mcb21P4P0Name, summary.old_file, "MCB");
  Name(&g_new_sites_name, summary.new_file, "SITES");
  Name(&g_old_sites_name, summary.old_file, "SITES");
  const TableUse uses[] = {
      {tables.Table(kNewMcb), "MCB", summary.new_file},
      {tables.Table(kOldMcb), "MCB", summary.old_file},
      {tables.Table(kNewSites), "SITES", summary.new_file},
      {tables.Table(kOldSites), "SITES", summary.old_file},
  };
  for (const TableUse& use : uses) {
    fileaccess::DispatchOperation(DriverOp::kCREATE, use.table);
    Check("create", use.label, use.file);
  }
  for (const TableUse& use : uses) {
    fileaccess::Open(
        use.table, fileaccess::kOpenReadWrite | fileaccess::kOpenShareDenyAll);
    Check("open", use.label, use.file);
    fileaccess::Stream(use.table);
    Check("stream", use.label, use.file);
  }
  const RowFiller new_filler(*uses[0].table);
  const RowFiller old_filler(*uses[1].table);
  const RowFiller sites_filler(*uses[2].table);
  const std::vector<PlannedRow> plan = PlanRows(options);
  const LoadMethod method = options.rows <= kMaxRowsAddedWithKeys
                                ? LoadMethod::kAddInOneTransaction
                                : LoadMethod::kAppendThenBuild;
  LoadFile(plan, options.seed, method, FileSide::kNew, uses[0], new_filler,
           uses[2], sites_filler);
  LoadFile(plan, options.seed, method, FileSide::kOld, uses[1], old_filler,
           uses[3], sites_filler);
  for (const PlannedRow& row : plan) {
    ++summary.new_rows;
    if (row.in_old) {
      ++summary.old_rows;
    } else {
      summary.missing_in_old.push_back(row.recno);
    }
  }
  summary.sites = kSiteCount;

  if (method == LoadMethod::kAppendThenBuild) {
    for (const TableUse& use : uses) {
      fileaccess::DispatchOperation(DriverOp::kBUILDfile, use.table);
      Check("build the keys of", use.label, use.file);
    }
  }
  for (const TableUse& use : uses) {
    fileaccess::Flush(use.table);
    Check("write", use.label, use.file);
  }
  for (const TableUse& use : uses) {
    fileaccess::Close(use.table);
    Check("close", use.label, use.file);
  }
  return summary;
}

}  // namespace ptf::tools
