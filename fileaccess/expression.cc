#include "fileaccess/expression.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include "fileaccess/field_values.h"
#include "fileaccess/text.h"

namespace fileaccess {

namespace {

// Room for any double written out in fixed notation: at most 309 digits
// before the point, or some 330 after it for the smallest subnormals,
// with a sign and the point.
constexpr size_t kNumberTextSize = 400;

enum class Comparison : uint8_t {
  kEqual,
  kNotEqual,
  kLess,
  kLessOrEqual,
  kGreater,
  kGreaterOrEqual,
};

bool Holds(Comparison c, double left, double right) {
  switch (c) {
    case Comparison::kEqual:
      return left == right;
    case Comparison::kNotEqual:
      return left != right;
    case Comparison::kLess:
      return left < right;
    case Comparison::kLessOrEqual:
      return left <= right;
    case Comparison::kGreater:
      return left > right;
    case Comparison::kGreaterOrEqual:
      return left >= right;
  }
  return false;
}

// `order` is below, at or above 0 as the left side sorts before, with or
// after the right.
bool Holds(Comparison c, int order) {
  return Holds(c, static_cast<double>(order), 0.0);
}

int Sign(int value) { return (value > 0) - (value < 0); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsLabelCharacter(char c) { return IsLetter(c) || IsDigit(c) || c == ':'; }

// Blanks between tokens.
constexpr std::string_view kBlanks = " \t\r\n";

bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

// Digits with at most one decimal point, at least one digit.
bool IsPlainNumber(std::string_view text) {
  bool digit = false;
  bool point = false;
  for (char c : text) {
    if (IsDigit(c)) {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// The value of a plain number (IsPlainNumber); none when it is too large
// for a double.
std::optional<double> ReadPlainNumber(std::string_view text) {
  if (!IsPlainNumber(text)) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto result =
      std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

// A text read as a number: optional blanks, an optional sign, a plain
// number, optional blanks.
std::optional<double> ReadNumber(std::string_view text) {
  text = Clip(TrimLeadingBlanks(text));
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::optional<double> value = ReadPlainNumber(text);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

// `value` in the shortest fixed notation that reads back the same.
std::string_view WriteNumber(double value,
                             std::array<char, kNumberTextSize>* buffer) {
  const auto result =
      std::to_chars(buffer->data(), buffer->data() + buffer->size(), value,
                    std::chars_format::fixed);
  if (result.ec != std::errc()) return {};
  return std::string_view(buffer->data(), result.ptr - buffer->data());
}

// A text compared with a number (the number on the left when
// `number_left`).
bool CompareMixed(Comparison c, std::string_view text, double number,
                  bool number_left) {
  if (const std::optional<double> read = ReadNumber(text)) {
    return number_left ? Holds(c, number, *read) : Holds(c, *read, number);
  }
  std::array<char, kNumberTextSize> buffer;
  const int order = Sign(text.compare(WriteNumber(number, &buffer)));
  return Holds(c, number_left ? -order : order);
}

// The stacks of a running program: as deep as the deepest tree.
constexpr size_t kStackSize = kMaxExpressionDepth + 1;

// A text on the stack: a string_view without a constructor, so that the
// stack's slots cost nothing until they are pushed.
struct TextSlot {
  const char* data;
  size_t size;
  static TextSlot Of(std::string_view text) {
    return {text.data(), text.size()};
  }
  std::string_view view() const { return {data, size}; }
};

// The comparison that holds with its sides swapped.
Comparison Mirrored(Comparison c) {
  switch (c) {
    case Comparison::kLess:
      return Comparison::kGreater;
    case Comparison::kLessOrEqual:
      return Comparison::kGreaterOrEqual;
    case Comparison::kGreater:
      return Comparison::kLess;
    case Comparison::kGreaterOrEqual:
      return Comparison::kLessOrEqual;
    default:
      return c;
  }
}

// The kinds of field an expression reads, by type; kNone for the rest.
enum class FieldKind : uint8_t { kNone, kInteger, kReal, kDecimal, kText };

FieldKind KindOf(FieldType type) {
  switch (type) {
    case FieldType::kByte:
    case FieldType::kShort:
    case FieldType::kUshort:
    case FieldType::kLong:
    case FieldType::kUlong:
    case FieldType::kDate:
    case FieldType::kTime:
      return FieldKind::kInteger;
    case FieldType::kSreal:
    case FieldType::kReal:
      return FieldKind::kReal;
    case FieldType::kDecimal:
    case FieldType::kPdecimal:
      return FieldKind::kDecimal;
    case FieldType::kString:
    case FieldType::kCstring:
    case FieldType::kPstring:
      return FieldKind::kText;
    default:
      return FieldKind::kNone;
  }
}

// The label without the table's prefix (the part up to its first colon);
// empty when it has none.
std::string_view Unprefixed(std::string_view label) {
  const size_t colon = label.find(':');
  return colon == std::string_view::npos ? std::string_view()
                                         : label.substr(colon + 1);
}

}  // namespace

// One step of the program. Steps push their values on two stacks, one of
// numbers and one of texts, and pop their operands from them; the program
// leaves its result as the only number.
struct CompiledExpression::Step {
  enum class Op : uint8_t {
    kNumber,            // push `number`
    kText,              // push texts_[text]
    kNumberField,       // push the field (`type`, `offset`, `size`, `places`)
    kTextField,         // push the text of the field, clipped
    kCompareField,      // push: number field `comparison` `number`
    kCompareTextField,  // push: text field `comparison` texts_[text]
    kTextNumber,        // pop a text, push it read as a number (0: none)
    kTextIsSet,         // pop a text, push 1 when it is not blank
    kNegate,            // the top number negated
    kNot,               // the top number: 1 when it was 0, else 0
    kTruth,             // the top number: 0 when it was 0, else 1
    kAdd,               // pop two numbers, push the result
    kSubtract,
    kMultiply,
    kDivide,  // 0 when the divisor is 0
    kCompareNumbers,
    kCompareTexts,
    kCompareTextNumber,  // a text and the number after it
    kCompareNumberText,  // a number and the text after it
    kAndJump,  // the top number 0: go to `target`, leaving it; else pop it
    kOrJump,   // the top number not 0: make it 1, go to `target`; else pop it
    kAnd,      // in the expression's tree only: emitted as kAndJump
    kOr,       // in the expression's tree only: emitted as kOrJump
  };

  Op op = Op::kNumber;
  Comparison comparison = Comparison::kEqual;
  FieldType type = FieldType::kEnd;
  uint8_t places = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t text = 0;
  uint32_t target = 0;
  double number = 0;

  // The field's bytes in `row`; empty when they do not lie inside it.
  std::span<const uint8_t> FieldBytes(std::span<const uint8_t> row) const {
    if (offset > row.size() || size > row.size() - offset) return {};
    return row.subspan(offset, size);
  }

  double FieldNumber(std::span<const uint8_t> row) const {
    const std::span<const uint8_t> bytes = FieldBytes(row);
    switch (type) {
      case FieldType::kSreal:
      case FieldType::kReal:
        return RealFieldValue(type, bytes).value_or(0);
      case FieldType::kDecimal:
      case FieldType::kPdecimal:
        return DecimalFieldValue(bytes, places).value_or(0);
      default:
        return static_cast<double>(IntegerFieldValue(type, bytes).value_or(0));
    }
  }

  std::string_view FieldText(std::span<const uint8_t> row) const {
    return Clip(TextFieldValue(type, FieldBytes(row)).value_or(""));
  }
};

CompiledExpression::CompiledExpression() = default;
CompiledExpression::~CompiledExpression() = default;
CompiledExpression::CompiledExpression(CompiledExpression&&) noexcept = default;
CompiledExpression& CompiledExpression::operator=(
    CompiledExpression&&) noexcept = default;

bool CompiledExpression::Evaluate(std::span<const uint8_t> row) const {
  return steps_.empty() || Run(row) != 0;
}

double CompiledExpression::Run(std::span<const uint8_t> row) const {
  using Op = Step::Op;
  // The stacks never grow beyond the depth of the expression's tree. Their
  // slots are left unset until pushed.
  std::array<double, kStackSize> numbers;
  std::array<TextSlot, kStackSize> texts;
  size_t n = 0;  // numbers held
  size_t t = 0;  // texts held
  const size_t end = steps_.size();
  for (size_t pc = 0; pc < end; ++pc) {
    const Step& s = steps_[pc];
    switch (s.op) {
      case Op::kNumber:
        numbers[n++] = s.number;
        break;
      case Op::kText:
        texts[t++] = TextSlot::Of(texts_[s.text]);
        break;
      case Op::kNumberField:
        numbers[n++] = s.FieldNumber(row);
        break;
      case Op::kTextField:
        texts[t++] = TextSlot::Of(s.FieldText(row));
        break;
      case Op::kCompareField:
        numbers[n++] = Holds(s.comparison, s.FieldNumber(row), s.number);
        break;
      case Op::kCompareTextField:
        numbers[n++] =
            Holds(s.comparison, Sign(s.FieldText(row).compare(texts_[s.text])));
        break;
      case Op::kTextNumber:
        numbers[n++] = ReadNumber(texts[--t].view()).value_or(0);
        break;
      case Op::kTextIsSet:
        numbers[n++] = texts[--t].size == 0 ? 0 : 1;
        break;
      case Op::kNegate:
        numbers[n - 1] = -numbers[n - 1];
        break;
      case Op::kNot:
        numbers[n - 1] = numbers[n - 1] == 0 ? 1 : 0;
        break;
      case Op::kTruth:
        numbers[n - 1] = numbers[n - 1] != 0 ? 1 : 0;
        break;
      case Op::kAdd:
        --n;
        numbers[n - 1] += numbers[n];
        break;
      case Op::kSubtract:
        --n;
        numbers[n - 1] -= numbers[n];
        break;
      case Op::kMultiply:
        --n;
        numbers[n - 1] *= numbers[n];
        break;
      case Op::kDivide:
        --n;
        numbers[n - 1] = numbers[n] == 0 ? 0 : numbers[n - 1] / numbers[n];
        break;
      case Op::kCompareNumbers:
        --n;
        numbers[n - 1] = Holds(s.comparison, numbers[n - 1], numbers[n]);
        break;
      case Op::kCompareTexts:
        t -= 2;
        numbers[n++] = Holds(
            s.comparison, Sign(texts[t].view().compare(texts[t + 1].view())));
        break;
      case Op::kCompareTextNumber:
        numbers[n - 1] = CompareMixed(s.comparison, texts[--t].view(),
                                      numbers[n - 1], false);
        break;
      case Op::kCompareNumberText:
        numbers[n - 1] =
            CompareMixed(s.comparison, texts[--t].view(), numbers[n - 1], true);
        break;
      case Op::kAndJump:
        if (numbers[n - 1] == 0) {
          pc = s.target - 1;
        } else {
          --n;
        }
        break;
      case Op::kOrJump:
        if (numbers[n - 1] != 0) {
          numbers[n - 1] = 1;
          pc = s.target - 1;
        } else {
          --n;
        }
        break;
      case Op::kAnd:
      case Op::kOr:
        break;
    }
  }
  return n > 0 ? numbers[n - 1] : 0;
}

// --- Compiling
// ---------------------------------------------------------------

// A recursive-descent parser over a lexer that reads one token ahead. It
// builds the expression's tree, each node checked for depth and folded to
// a constant when it reads no field, then emits the tree as the program.
class ExpressionCompiler {
 public:
  ExpressionCompiler(std::string_view text,
                     std::span<const ExpressionField> fields, size_t row_size)
      : text_(text), fields_(fields), row_size_(row_size) {}

  ExpressionStatus Run(CompiledExpression* out) {
    if (text_.find_first_not_of(kBlanks) == std::string_view::npos) {
      return {ExpressionError::kEmpty, 0};
    }
    Advance();
    uint32_t root = ParseOr();
    if (failed()) return status_;
    if (token_.kind != Kind::kEnd) {
      return Fail(token_.kind == Kind::kClose
                      ? ExpressionError::kUnexpectedParenthesis
                      : ExpressionError::kExtraInput,
                  token_.position);
    }
    root = Condition(root);
    if (failed()) return status_;
    CompiledExpression program;
    Emit(root, &program.steps_);
    TakeTexts(&program);
    *out = std::move(program);
    return status_;
  }

 private:
  using Step = CompiledExpression::Step;
  using Op = Step::Op;
  static constexpr uint32_t kNoNode = UINT32_MAX;

  // A node of the tree: a leaf's step, or an operation over one or two
  // children.
  struct Node {
    Step step;
    uint32_t left = kNoNode;
    uint32_t right = kNoNode;
    uint32_t depth = 1;  // levels of the subtree it heads

    bool is_text() const {
      return step.op == Op::kText || step.op == Op::kTextField;
    }
    bool is_constant() const {
      return step.op == Op::kNumber || step.op == Op::kText;
    }
  };

  enum class Kind : uint8_t {
    kEnd,
    kError,
    kNumber,
    kString,
    kLabel,
    kOr,
    kAnd,
    kNot,
    kCompare,
    kPlus,
    kMinus,
    kTimes,
    kDivide,
    kOpen,
    kClose,
  };

  struct Token {
    Kind kind = Kind::kEnd;
    size_t position = 0;
    std::string_view text;  // a label or a number as written
    std::string value;      // a string's text, quotes undone
    Comparison comparison = Comparison::kEqual;
  };

  bool failed() const { return !status_.ok(); }

  ExpressionStatus Fail(ExpressionError error, size_t position) {
    if (!failed()) status_ = {error, position};
    return status_;
  }

  uint32_t FailNode(ExpressionError error, size_t position) {
    Fail(error, position);
    return kNoNode;
  }

  // --- Lexer

  void Advance() {
    size_t at = next_;
    while (at < text_.size() && IsBlank(text_[at])) ++at;
    token_ = Token{};
    token_.position = at;
    if (at >= text_.size()) {
      next_ = at;
      return;
    }
    const char c = text_[at];
    const char following = at + 1 < text_.size() ? text_[at + 1] : '\0';
    if (IsDigit(c) || (c == '.' && IsDigit(following))) {
      size_t end = at;
      while (end < text_.size() && (IsDigit(text_[end]) || text_[end] == '.')) {
        ++end;
      }
      token_.kind = Kind::kNumber;
      token_.text = text_.substr(at, end - at);
      next_ = end;
      return;
    }
    if (IsLetter(c)) {
      size_t end = at;
      while (end < text_.size() && IsLabelCharacter(text_[end])) ++end;
      token_.text = text_.substr(at, end - at);
      token_.kind = EqualIgnoringCase(token_.text, "AND")   ? Kind::kAnd
                    : EqualIgnoringCase(token_.text, "OR")  ? Kind::kOr
                    : EqualIgnoringCase(token_.text, "NOT") ? Kind::kNot
                                                            : Kind::kLabel;
      next_ = end;
      return;
    }
    if (c == '\'' || c == '"') {
      LexString(at);
      return;
    }
    next_ = at + 1;
    switch (c) {
      case '(':
        token_.kind = Kind::kOpen;
        return;
      case ')':
        token_.kind = Kind::kClose;
        return;
      case '+':
        token_.kind = Kind::kPlus;
        return;
      case '-':
        token_.kind = Kind::kMinus;
        return;
      case '*':
        token_.kind = Kind::kTimes;
        return;
      case '/':
        token_.kind = Kind::kDivide;
        return;
      case '&':
        token_.kind = Kind::kAnd;
        return;
      case '|':
        token_.kind = Kind::kOr;
        return;
      case '~':
        token_.kind = Kind::kNot;
        return;
      case '=':
        token_.kind = Kind::kCompare;
        token_.comparison = Comparison::kEqual;
        return;
      case '<':
        token_.kind = Kind::kCompare;
        token_.comparison = Comparison::kLess;
        if (following == '>') token_.comparison = Comparison::kNotEqual;
        if (following == '=') token_.comparison = Comparison::kLessOrEqual;
        if (following == '>' || following == '=') ++next_;
        return;
      case '>':
        token_.kind = Kind::kCompare;
        token_.comparison = Comparison::kGreater;
        if (following == '=') {
          token_.comparison = Comparison::kGreaterOrEqual;
          ++next_;
        }
        return;
      default:
        token_.kind = Kind::kError;
        Fail(ExpressionError::kUnexpectedCharacter, at);
        return;
    }
  }

  // A string from its opening quote at `at`; a doubled quote stands for one.
  void LexString(size_t at) {
    const char quote = text_[at];
    size_t i = at + 1;
    while (true) {
      if (i >= text_.size()) {
        token_.kind = Kind::kError;
        Fail(ExpressionError::kUnterminatedString, at);
        next_ = text_.size();
        return;
      }
      if (text_[i] == quote) {
        if (i + 1 < text_.size() && text_[i + 1] == quote) {
          token_.value += quote;
          i += 2;
          continue;
        }
        break;
      }
      token_.value += text_[i++];
    }
    token_.kind = Kind::kString;
    next_ = i + 1;
  }

  // --- Nodes

  uint32_t Add(const Node& node) {
    if (node.depth > kMaxExpressionDepth) {
      return FailNode(ExpressionError::kTooComplex, token_.position);
    }
    tree_.push_back(node);
    return static_cast<uint32_t>(tree_.size() - 1);
  }

  const Node& At(uint32_t index) const { return tree_[index]; }

  // A node over `left` and `right` (kNoNode for one child); folded to its
  // value when every child is a constant.
  uint32_t Make(Op op, uint32_t left, uint32_t right = kNoNode,
                Comparison comparison = Comparison::kEqual) {
    if (failed()) return kNoNode;
    Node node;
    node.step.op = op;
    node.step.comparison = comparison;
    node.left = left;
    node.right = right;
    node.depth =
        1 + std::max(At(left).depth, right == kNoNode ? 0 : At(right).depth);
    const bool constant =
        At(left).is_constant() && (right == kNoNode || At(right).is_constant());
    const uint32_t index = Add(node);
    if (index == kNoNode || !constant) return index;
    CompiledExpression folded;
    Emit(index, &folded.steps_);
    TakeTexts(&folded);
    tree_[index] = Node{};
    tree_[index].step.number = folded.Run({});
    return index;
  }

  // `index` as a number: a text is read as one.
  uint32_t AsNumber(uint32_t index) {
    if (failed() || !At(index).is_text()) return index;
    return Make(Op::kTextNumber, index);
  }

  // `index` as a condition: a text is true when not blank.
  uint32_t Condition(uint32_t index) {
    if (failed() || !At(index).is_text()) return index;
    return Make(Op::kTextIsSet, index);
  }

  uint32_t MakeNumber(double value) {
    Node node;
    node.step.number = value;
    return Add(node);
  }

  uint32_t MakeText(std::string_view text) {
    texts_.emplace_back(Clip(text));
    Node node;
    node.step.op = Op::kText;
    node.step.text = static_cast<uint32_t>(texts_.size() - 1);
    return Add(node);
  }

  uint32_t MakeField(std::string_view label, size_t position) {
    const ExpressionField* field = FindField(label);
    if (field == nullptr) {
      return FailNode(ExpressionError::kUnknownLabel, position);
    }
    const FieldKind kind = KindOf(field->type);
    const uint32_t fixed = FieldTypeFixedSize(field->type);
    if (kind == FieldKind::kNone || field->element_count > 1 ||
        field->size == 0 || (fixed != 0 && field->size != fixed)) {
      return FailNode(ExpressionError::kUnusableField, position);
    }
    if (field->offset > row_size_ || field->size > row_size_ - field->offset) {
      return FailNode(ExpressionError::kFieldOutsideRow, position);
    }
    Node node;
    node.step.op = kind == FieldKind::kText ? Op::kTextField : Op::kNumberField;
    node.step.type = field->type;
    node.step.places = field->places;
    node.step.offset = field->offset;
    node.step.size = field->size;
    return Add(node);
  }

  // --- Emitting

  // Gives `program` the literals its steps read (of those read so far,
  // many may have been folded away), renumbering the steps' references.
  void TakeTexts(CompiledExpression* program) const {
    for (Step& step : program->steps_) {
      if (step.op != Op::kText && step.op != Op::kCompareTextField) continue;
      program->texts_.push_back(texts_[step.text]);
      step.text = static_cast<uint32_t>(program->texts_.size() - 1);
    }
  }

  // The steps of the subtree at `index`, appended to `steps`.
  void Emit(uint32_t index, std::vector<Step>* steps) const {
    const Node& node = At(index);
    const Op op = node.step.op;
    if (node.left == kNoNode) {
      steps->push_back(node.step);
      return;
    }
    if (op == Op::kAnd || op == Op::kOr) {
      Emit(node.left, steps);
      const size_t jump = steps->size();
      Step step;
      step.op = op == Op::kAnd ? Op::kAndJump : Op::kOrJump;
      steps->push_back(step);
      Emit(node.right, steps);
      step.op = Op::kTruth;
      steps->push_back(step);
      (*steps)[jump].target = static_cast<uint32_t>(steps->size());
      return;
    }
    if (EmitFused(node, steps)) return;
    Emit(node.left, steps);
    if (node.right != kNoNode) Emit(node.right, steps);
    Step step;
    step.op = op;
    step.comparison = node.step.comparison;
    steps->push_back(step);
  }

  // A comparison of a field with a literal as one step; false when `node`
  // is not one.
  bool EmitFused(const Node& node, std::vector<Step>* steps) const {
    const Op op = node.step.op;
    if (op != Op::kCompareNumbers && op != Op::kCompareTexts) return false;
    const Op field =
        op == Op::kCompareNumbers ? Op::kNumberField : Op::kTextField;
    const Op literal = op == Op::kCompareNumbers ? Op::kNumber : Op::kText;
    const Node* left = &At(node.left);
    const Node* right = &At(node.right);
    Comparison comparison = node.step.comparison;
    if (left->step.op == literal && right->step.op == field) {
      std::swap(left, right);
      comparison = Mirrored(comparison);
    }
    if (left->step.op != field || right->step.op != literal) return false;
    Step step = left->step;
    step.op =
        op == Op::kCompareNumbers ? Op::kCompareField : Op::kCompareTextField;
    step.comparison = comparison;
    step.number = right->step.number;
    step.text = right->step.text;
    steps->push_back(step);
    return true;
  }

  // The field a label names: a whole label first, else the first field
  // whose label without its prefix matches.
  const ExpressionField* FindField(std::string_view label) const {
    for (const ExpressionField& f : fields_) {
      if (EqualIgnoringCase(f.label, label)) return &f;
    }
    for (const ExpressionField& f : fields_) {
      const std::string_view shortened = Unprefixed(f.label);
      if (!shortened.empty() && EqualIgnoringCase(shortened, label)) return &f;
    }
    return nullptr;
  }

  // --- Parser

  // One more level of nesting for the parser's own recursion.
  bool Enter() {
    if (++nesting_ > kMaxExpressionDepth) {
      Fail(ExpressionError::kTooComplex, token_.position);
      return false;
    }
    return true;
  }
  void Leave() { --nesting_; }

  uint32_t ParseOr() {
    uint32_t left = ParseAnd();
    while (!failed() && token_.kind == Kind::kOr) {
      Advance();
      const uint32_t right = ParseAnd();
      if (failed()) return kNoNode;
      left = Make(Op::kOr, Condition(left), Condition(right));
    }
    return failed() ? kNoNode : left;
  }

  uint32_t ParseAnd() {
    uint32_t left = ParseNot();
    while (!failed() && token_.kind == Kind::kAnd) {
      Advance();
      const uint32_t right = ParseNot();
      if (failed()) return kNoNode;
      left = Make(Op::kAnd, Condition(left), Condition(right));
    }
    return failed() ? kNoNode : left;
  }

  uint32_t ParseNot() {
    if (token_.kind != Kind::kNot) return ParseCompare();
    if (!Enter()) return kNoNode;
    Advance();
    const uint32_t operand = ParseNot();
    Leave();
    if (failed()) return kNoNode;
    return Make(Op::kNot, Condition(operand));
  }

  uint32_t ParseCompare() {
    uint32_t left = ParseSum();
    while (!failed() && token_.kind == Kind::kCompare) {
      const Comparison comparison = token_.comparison;
      Advance();
      const uint32_t right = ParseSum();
      if (failed()) return kNoNode;
      const bool text_left = At(left).is_text();
      const bool text_right = At(right).is_text();
      const Op op = text_left && text_right ? Op::kCompareTexts
                    : text_left             ? Op::kCompareTextNumber
                    : text_right            ? Op::kCompareNumberText
                                            : Op::kCompareNumbers;
      left = Make(op, left, right, comparison);
    }
    return failed() ? kNoNode : left;
  }

  uint32_t ParseSum() {
    uint32_t left = ParseProduct();
    while (!failed() &&
           (token_.kind == Kind::kPlus || token_.kind == Kind::kMinus)) {
      const Op op = token_.kind == Kind::kPlus ? Op::kAdd : Op::kSubtract;
      Advance();
      const uint32_t right = ParseProduct();
      if (failed()) return kNoNode;
      left = Make(op, AsNumber(left), AsNumber(right));
    }
    return failed() ? kNoNode : left;
  }

  uint32_t ParseProduct() {
    uint32_t left = ParseUnary();
    while (!failed() &&
           (token_.kind == Kind::kTimes || token_.kind == Kind::kDivide)) {
      const Op op = token_.kind == Kind::kTimes ? Op::kMultiply : Op::kDivide;
      Advance();
      const uint32_t right = ParseUnary();
      if (failed()) return kNoNode;
      left = Make(op, AsNumber(left), AsNumber(right));
    }
    return failed() ? kNoNode : left;
  }

  uint32_t ParseUnary() {
    if (token_.kind != Kind::kMinus && token_.kind != Kind::kPlus) {
      return ParsePrimary();
    }
    const bool negate = token_.kind == Kind::kMinus;
    if (!Enter()) return kNoNode;
    Advance();
    const uint32_t operand = ParseUnary();
    Leave();
    if (failed()) return kNoNode;
    const uint32_t number = AsNumber(operand);
    return negate ? Make(Op::kNegate, number) : number;
  }

  uint32_t ParsePrimary() {
    const Token token = std::move(token_);
    switch (token.kind) {
      case Kind::kNumber: {
        const std::optional<double> value = ReadPlainNumber(token.text);
        if (!value) {
          return FailNode(ExpressionError::kBadNumber, token.position);
        }
        Advance();
        return MakeNumber(*value);
      }
      case Kind::kString:
        Advance();
        return MakeText(token.value);
      case Kind::kLabel: {
        const uint32_t field = MakeField(token.text, token.position);
        if (!failed()) Advance();
        return field;
      }
      case Kind::kOpen: {
        if (!Enter()) return kNoNode;
        Advance();
        const uint32_t inner = ParseOr();
        Leave();
        if (failed()) return kNoNode;
        if (token_.kind != Kind::kClose) {
          return FailNode(ExpressionError::kMissingParenthesis,
                          token_.position);
        }
        Advance();
        return inner;
      }
      case Kind::kError:
        return kNoNode;
      default:
        return FailNode(ExpressionError::kMissingOperand, token.position);
    }
  }

  const std::string_view text_;
  const std::span<const ExpressionField> fields_;
  const size_t row_size_;
  size_t next_ = 0;  // where the lexer reads the token after token_
  Token token_;
  uint32_t nesting_ = 0;
  ExpressionStatus status_;
  std::vector<Node> tree_;
  std::vector<std::string> texts_;  // the literals read, clipped
};

ExpressionStatus CompiledExpression::Compile(
    std::string_view text, std::span<const ExpressionField> fields,
    size_t row_size, CompiledExpression* out) {
  return ExpressionCompiler(text, fields, row_size).Run(out);
}

std::string_view ExpressionErrorText(ExpressionError error) {
  switch (error) {
    case ExpressionError::kOk:
      return "no error";
    case ExpressionError::kEmpty:
      return "empty expression";
    case ExpressionError::kUnexpectedCharacter:
      return "unexpected character";
    case ExpressionError::kUnterminatedString:
      return "unterminated string";
    case ExpressionError::kBadNumber:
      return "malformed number";
    case ExpressionError::kUnknownLabel:
      return "unknown label";
    case ExpressionError::kUnusableField:
      return "field has no single value";
    case ExpressionError::kFieldOutsideRow:
      return "field lies outside the record";
    case ExpressionError::kMissingOperand:
      return "operand expected";
    case ExpressionError::kMissingParenthesis:
      return "')' expected";
    case ExpressionError::kUnexpectedParenthesis:
      return "')' without '('";
    case ExpressionError::kExtraInput:
      return "operator expected";
    case ExpressionError::kTooComplex:
      return "expression nested too deeply";
  }
  return "unknown error";
}

std::string DescribeExpressionStatus(const ExpressionStatus& status) {
  std::string text(ExpressionErrorText(status.error));
  if (!status.ok()) text += " at " + std::to_string(status.position);
  return text;
}

}  // namespace fileaccess
