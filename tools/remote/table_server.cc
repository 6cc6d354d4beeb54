/*
 * Serves tables under one root directory to remote clients. Hello admits a client by token and
 * hands out a random nonzero session. Open checks the declared shape and the file path, then keeps
 * a ptf-driver table under a random object handle tied to that session. Forward finds the object,
 * locks it and runs one checked operation, carrying the record, memos and results both ways. lock_
 * is held only to look up, add or remove objects; a table is destroyed afterwards under its
 * object's own lock, so the destruction waits for any operation in progress.
 */
#include "tools/remote/table_server.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/properties.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/redirection.h"
#include "ptf/table/ptf_table.h"

namespace ptfremote {

namespace fs = std::filesystem;
using fileaccess::DriverOp;

namespace {

// Joined between the confined path and the table name to form the name the ptf driver is given;
// Open refuses table names that hold a backslash.
constexpr std::string_view kTableSeparator = "\\!";
// Declaration attributes a served table may have; a per-thread table here
// would be private to one of the server's threads.
constexpr uint8_t kServedAttributes =
    fileaccess::kTableEncrypt | fileaccess::kTableCreate |
    fileaccess::kTableReclaim | fileaccess::kTableOem;
// Any memo attribute bit outside this set makes DecodeShape refuse the shape; kKeyAttributes does
// the same for keys.
constexpr uint8_t kMemoAttributes =
    fileaccess::kMemoDeclared | fileaccess::kMemoBinary | fileaccess::kMemoBlob;
constexpr uint32_t kKeyAttributes =
    fileaccess::kKeyDup | fileaccess::kKeyOpt | fileaccess::kKeyNocase |
    fileaccess::kKeyPrimary | fileaccess::kKeyIndex;

// Properties a client may set on a served table. The others name files,
// hooks or drivers, which are this server's business.
constexpr int32_t kSettable[] = {ptf::kPropFullBuild};
// SEND commands a client may give, by the word before any "=".
constexpr std::string_view kSendable[] = {"FULLBUILD", "DECIMALCHECK", "FLAGS"};

// Bytes are compared as unsigned, so only 0x00 to 0x1F count; bytes of 0x80 and above pass.
bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20;
  });
}

// A recognised property number passes only if kSettable lists it; text that is not a property
// number passes.
bool SettableProperty(const std::string& property) {
  const std::optional<int32_t> number = ptf::ParsePropertyNumber(property);
  if (!number) return true;  // does nothing
  return std::find(std::begin(kSettable), std::end(kSettable), *number) !=
         std::end(kSettable);
}

// Leading blanks and slashes are skipped, and the word up to "=" or a blank is upper-cased before
// the lookup. " /fullbuild=1" gives "FULLBUILD" and passes, while an empty command gives an empty
// word and is refused.
bool SendableCommand(std::string_view command) {
  while (!command.empty() && (command.front() == ' ' || command.front() == '/'))
    command.remove_prefix(1);
  std::string word;
  for (char c : command) {
    if (c == '=' || c == ' ') break;
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return std::find(std::begin(kSendable), std::end(kSendable), word) !=
         std::end(kSendable);
}

}  // namespace

// Refused outright when empty, too long, absolute, or holding NUL, a backslash, another control
// byte or a ".." part. Anything else is joined to the root and resolved, following the symlinks of
// existing parts, before the prefix check.
std::optional<std::string> ConfinedPath(const std::string& root,
                                        std::string_view relative) {
  if (relative.empty() || relative.size() > kMaxNameBytes ||
      relative.front() == '/' || relative.find('\0') != std::string::npos ||
      relative.find('\\') != std::string::npos || HasControl(relative)) {
    return std::nullopt;
  }
  const fs::path name(relative);
  for (const fs::path& part : name) {
    if (part == "..") return std::nullopt;
  }
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::path(root) / name, error);
  if (error) return std::nullopt;
  const std::string text = resolved.string();
  // The resolved path must be the root, then "/", then at least one more byte. With root
  // "/srv/data", both "/srv/data/" and "/srv/database/x" are refused: the first is too short, and
  // in the second the byte after the root is not "/".
  if (text.size() <= root.size() + 1 ||
      text.compare(0, root.size(), root) != 0 || text[root.size()] != '/') {
    return std::nullopt;
  }
  return text;
}

// The attribute check accepts kTableThread along with the served bits, but the mask below drops
// it. Every size and count is bounded before anything is copied, and CheckShape must then report
// kNone for the whole shape.
std::optional<fileaccess::TableShape> DecodeShape(const TableShape& shape) {
  fileaccess::TableShape decoded;
  if ((shape.attributes() &
       ~uint32_t{kServedAttributes | fileaccess::kTableThread}) != 0 ||
      shape.record_length() == 0 || shape.record_length() > kMaxRecordLength ||
      shape.record_layout().size() > kMaxLayoutBytes ||
      static_cast<size_t>(shape.keys_size()) > ptf::kMaxKeys ||
      static_cast<size_t>(shape.memos_size()) > ptf::kMaxMemos ||
      shape.owner().size() > kMaxLabelBytes || HasControl(shape.owner())) {
    return std::nullopt;
  }
  decoded.attributes =
      static_cast<uint8_t>(shape.attributes() & kServedAttributes);
  decoded.record_length = shape.record_length();
  decoded.record_layout.assign(shape.record_layout().begin(),
                               shape.record_layout().end());
  decoded.owner = shape.owner();
  // Key and memo labels and names are held to the length limit and may not hold NUL; unlike the
  // owner, they are not checked for other control bytes.
  const auto text_ok = [](const std::string& text) {
    return text.size() <= kMaxLabelBytes &&
           text.find('\0') == std::string::npos;
  };
  for (const KeyShape& key : shape.keys()) {
    if (!text_ok(key.label()) || !text_ok(key.name()) ||
        (key.attributes() & ~kKeyAttributes) != 0 ||
        key.components_size() == 0 || key.components_size() > 255) {
      return std::nullopt;
    }
    fileaccess::KeyDeclaration declared;
    declared.label = key.label();
    declared.name = key.name();
    declared.attributes = key.attributes();
    declared.components.assign(key.components().begin(),
                               key.components().end());
    decoded.keys.push_back(std::move(declared));
  }
  for (const MemoShape& memo : shape.memos()) {
    if (!text_ok(memo.label()) || !text_ok(memo.name()) ||
        (memo.attributes() & ~uint32_t{kMemoAttributes}) != 0 ||
        memo.size() == 0 || memo.size() > ptf::kMaxMemoSize) {
      return std::nullopt;
    }
    fileaccess::MemoDeclaration declared;
    declared.label = memo.label();
    declared.name = memo.name();
    declared.attributes = static_cast<uint8_t>(memo.attributes());
    declared.size = memo.size();
    decoded.memos.push_back(std::move(declared));
  }
  if (fileaccess::CheckShape(decoded) != fileaccess::ShapeError::kNone) {
    return std::nullopt;
  }
  return decoded;
}

// fs::canonical needs the root to exist, and it gives ConfinedPath a canonical root to compare
// against. random_ is seeded once here and draws every session and object handle.
TableServer::TableServer(const std::string& root, std::string token)
    : root_(fs::canonical(root).string()),
      token_(std::move(token)),
      random_(std::random_device()()) {}

TableServer::~TableServer() { CloseAll(); }

// An empty server token admits any token. Otherwise a length mismatch starts the difference at 1,
// and the loop covers only the server token's length, reading 0 past the end of a shorter given
// token: with "abc" held, "ab" and "abcd" both fail.
bool TableServer::TokenMatches(std::string_view token) const {
  if (token_.empty()) return true;
  // Compared in full whatever the first difference, so that the time taken
  // says nothing about the token.
  unsigned char difference = token.size() == token_.size() ? 0 : 1;
  for (size_t i = 0; i < token_.size(); ++i) {
    const unsigned char given =
        i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
    difference |= given ^ static_cast<unsigned char>(token_[i]);
  }
  return difference == 0;
}

bool TableServer::LiveSession(uint64_t session) {
  std::lock_guard guard(lock_);
  return sessions_.count(session) != 0;
}

// The token is checked before lock_ is taken, and once kMaxSessions sessions are live a new Hello
// gets kErrFileSystemError. The draw repeats on 0 and on a session already in use, since the
// client treats session 0 as a refusal.
HelloReply TableServer::Hello(const HelloRequest& request) {
  HelloReply reply;
  if (!TokenMatches(request.token())) {
    reply.set_code(fileaccess::kErrAccessDenied);
    return reply;
  }
  std::lock_guard guard(lock_);
  if (sessions_.size() >= kMaxSessions) {
    reply.set_code(fileaccess::kErrFileSystemError);
    return reply;
  }
  uint64_t session = 0;
  while (session == 0 || sessions_.count(session) != 0) session = random_();
  sessions_.insert(session);
  reply.set_session(session);
  return reply;
}

// True only for the right token and a session still in sessions_.
bool TableServer::Watchable(const WatchRequest& request) {
  return TokenMatches(request.token()) && LiveSession(request.session());
}

// The checks run in a fixed order, each with its own code: token (access denied), live session
// (server not found), shape and table name (invalid record declaration), then a confined, existing
// regular file (file not found).
OpenReply TableServer::Open(const OpenRequest& request) {
  OpenReply reply;
  if (!TokenMatches(request.token())) {
    reply.set_code(fileaccess::kErrAccessDenied);
    return reply;
  }
  if (!LiveSession(request.session())) {
    reply.set_code(fileaccess::kErrServerNotFound);
    return reply;
  }
  const std::string& table = request.table();
  std::optional<fileaccess::TableShape> shape = DecodeShape(request.shape());
  if (!shape || table.empty() || table.size() > kMaxLabelBytes ||
      table.find('\\') != std::string::npos || HasControl(table)) {
    reply.set_code(fileaccess::kErrInvalidRecordDeclaration);
    return reply;
  }
  const std::optional<std::string> path = ConfinedPath(root_, request.file());
  std::error_code error;
  if (!path || !fs::is_regular_file(*path, error)) {
    reply.set_code(fileaccess::kErrFileNotFound);
    return reply;
  }
  // The object is built before lock_ is taken; the lock covers only the handle draw and the
  // insertion.
  auto object = std::make_shared<Object>();
  object->session = request.session();
  object->table = std::make_unique<fileaccess::OwnedTable>(
      std::move(*shape), &ptf::PtfDriverEntry,
      *path + std::string(kTableSeparator) + table);
  std::lock_guard guard(lock_);
  uint64_t handle = 0;
  while (handle == 0 || objects_.count(handle) != 0) handle = random_();
  objects_.emplace(handle, std::move(object));
  reply.set_object(handle);
  return reply;
}

// A handle that belongs to another session counts as absent, so a client reaches only its own
// session's objects. The returned shared_ptr keeps the object alive after Close or EndSession
// erases it from the map.
std::shared_ptr<TableServer::Object> TableServer::Find(uint64_t session,
                                                       uint64_t object) {
  std::lock_guard guard(lock_);
  const auto found = objects_.find(object);
  if (found == objects_.end() || found->second->session != session) {
    return nullptr;
  }
  return found->second;
}

ForwardReply TableServer::Forward(const ForwardRequest& request) {
  ForwardReply reply;
  if (!TokenMatches(request.token())) {
    reply.set_code(fileaccess::kErrAccessDenied);
    return reply;
  }
  const std::shared_ptr<Object> object =
      Find(request.session(), request.object());
  if (object == nullptr) {
    reply.set_code(fileaccess::kErrRemoteObjectNotFound);
    return reply;
  }
  // The object's lock lets only one operation at a time run on a table. The table is null when
  // Close, EndSession or CloseAll destroyed it between Find and this lock.
  std::lock_guard guard(object->lock);
  if (object->table == nullptr) {
    reply.set_code(fileaccess::kErrRemoteObjectNotFound);
    return reply;
  }
  reply.set_code(ForwardChecked(*object, request, &reply));
  return reply;
}

// Every check comes before any byte is copied into the table's buffers, so a refused request
// leaves the table untouched.
int TableServer::ForwardChecked(Object& object, const ForwardRequest& request,
                                ForwardReply* reply) {
  constexpr int kRefused = fileaccess::kErrUnsupportedDriverFunction;
  constexpr int kBadRequest = fileaccess::kErrInvalidRecordDeclaration;
  fileaccess::FileDescriptor& table = *object.table->table();
  // Op codes outside 0 to kDESTROY are refused before the cast; after it, only ops that
  // ForwardedWhenRedirected allows go on.
  if (request.op() < 0 ||
      request.op() > fileaccess::OpCode(DriverOp::kDESTROY)) {
    return kRefused;
  }
  const auto op = static_cast<DriverOp>(request.op());
  if (!ptf::ForwardedWhenRedirected(op)) return kRefused;
  // A request may carry fewer words than WordCount(op), which are padded below, but not more. The
  // record must be exactly record_length bytes, with exactly one memo per declared memo.
  if (request.text_a().size() > kMaxTextBytes ||
      request.text_b().size() > kMaxTextBytes ||
      static_cast<size_t>(request.words_size()) > ptf::WordCount(op) ||
      request.record().size() != table.record_length ||
      request.memos_size() != table.memo_count) {
    return kBadRequest;
  }
  // A memo may be shorter than its buffer but not longer, so the copy below stays within
  // memo.size.
  for (int i = 0; i < request.memos_size(); ++i) {
    if (request.memos(i).size() > table.memos[i]->size) return kBadRequest;
  }
  if (op == DriverOp::kSET_PROPERTY &&
      !SettableProperty(request.has_text_b() ? request.text_b() : "")) {
    return kRefused;
  }
  if (op == DriverOp::kSEND && !SendableCommand(request.text_a())) {
    return kRefused;
  }
  std::vector<fileaccess::ArgWord> words;
  // The key argument points to the served table's own key descriptor, picked by a bounds-checked
  // index and never taken from the request.
  if (ptf::TakesKey(op)) {
    if (request.key_index() < 0 || request.key_index() >= table.key_count) {
      return kBadRequest;
    }
    words.emplace_back(
        static_cast<const void*>(table.keys[request.key_index()]));
  }
  for (int32_t word : request.words()) words.emplace_back(word);
  // For example, an op that takes a key and has a WordCount of 2, sent with one word, gets the
  // key, that word and a 0.
  while (words.size() < ptf::WordCount(op) + (ptf::TakesKey(op) ? 1 : 0)) {
    words.emplace_back(0);
  }

  // The client's record and memos into the served table's buffers.
  std::memcpy(table.record_buffer, request.record().data(),
              table.record_length);
  // Each memo buffer is blanked before the sent bytes are copied in, which puts back the trailing
  // blanks the client clipped.
  for (int i = 0; i < request.memos_size(); ++i) {
    fileaccess::MemoDescriptor& memo = *table.memos[i];
    if (memo.buffer == nullptr) continue;  // made when the table attaches
    std::memset(memo.buffer, ' ', memo.size);
    std::memcpy(memo.buffer, request.memos(i).data(), request.memos(i).size());
  }

  // Clearing first lets ERRORCODE below report this operation alone.
  fileaccess::ClearError();
  // The depth is read before text_b and then text_a are pushed, and TrimTexts is given that depth
  // once the result is taken.
  const size_t depth = fileaccess::TextDepth();
  if (request.has_text_b()) fileaccess::PushText(request.text_b());
  if (request.has_text_a()) fileaccess::PushText(request.text_a());
  reply->set_value(fileaccess::DispatchOperation(
      op, &table, fileaccess::OperationArgs(words.data(), words.size())));
  // Only ops that hand back text pop a result; when nothing is there, an empty string is sent.
  if (ptf::HandsBackText(op)) {
    reply->set_text_result(fileaccess::PopText().value_or(std::string()));
  }
  fileaccess::TrimTexts(depth);
  const int rc = fileaccess::ERRORCODE();
  reply->set_error_cleared(rc == 0);
  const ptf::DriverTable* driver = ptf::AttachedTable(&table);
  // The state comes from the attached driver table, or is 0 when none is attached.
  reply->set_state(driver != nullptr ? driver->state : 0);
  reply->set_record(reinterpret_cast<const char*>(table.record_buffer),
                    table.record_length);
  // Memos go back clipped of trailing blanks, as the client's memos arrive; a memo without a
  // buffer goes back empty.
  for (uint8_t i = 0; i < table.memo_count; ++i) {
    const fileaccess::MemoDescriptor& memo = *table.memos[i];
    // Without trailing blanks, which the client puts back.
    uint32_t size = memo.buffer == nullptr ? 0 : memo.size;
    while (size > 0 && memo.buffer[size - 1] == ' ') --size;
    reply->add_memos(memo.buffer == nullptr ? std::string()
                                            : std::string(memo.buffer, size));
  }
  return rc;
}

// A null table returns at once, so a second Destroy of the same object does nothing. kDESTROY is
// dispatched with one zero word before the table is released.
void TableServer::Destroy(Object& object) {
  if (object.table == nullptr) return;
  fileaccess::DispatchOperation(DriverOp::kDESTROY, object.table->table(), {0});
  object.table.reset();
}

// A wrong token, or a session that does not own the object, ends the call silently. The object
// leaves the map under lock_ and is destroyed only once its own lock is taken, which waits out any
// Forward running on it.
void TableServer::Close(const CloseRequest& request) {
  if (!TokenMatches(request.token())) return;
  std::shared_ptr<Object> object;
  {
    std::lock_guard guard(lock_);
    const auto found = objects_.find(request.object());
    if (found == objects_.end() ||
        found->second->session != request.session()) {
      return;
    }
    object = found->second;
    objects_.erase(found);
  }
  std::lock_guard guard(object->lock);
  Destroy(*object);
}

// Once the session is erased, Open and Watchable refuse it. Its objects leave the map under lock_
// and are each destroyed afterwards under their own lock.
void TableServer::EndSession(uint64_t session) {
  std::vector<std::shared_ptr<Object>> ended;
  {
    std::lock_guard guard(lock_);
    sessions_.erase(session);
    for (auto it = objects_.begin(); it != objects_.end();) {
      if (it->second->session == session) {
        ended.push_back(it->second);
        it = objects_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::shared_ptr<Object>& object : ended) {
    std::lock_guard guard(object->lock);
    Destroy(*object);
  }
}

// Empties the sessions and the objects together; the destructor calls this, so every table still
// open is destroyed with the server.
void TableServer::CloseAll() {
  std::vector<std::shared_ptr<Object>> all;
  {
    std::lock_guard guard(lock_);
    for (auto& [handle, object] : objects_) all.push_back(object);
    objects_.clear();
    sessions_.clear();
  }
  for (const std::shared_ptr<Object>& object : all) {
    std::lock_guard guard(object->lock);
    Destroy(*object);
  }
}

size_t TableServer::object_count() {
  std::lock_guard guard(lock_);
  return objects_.size();
}

}  // namespace ptfremote
