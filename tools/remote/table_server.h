// The table server's work, apart from the network: the sessions of its
// clients and the tables it opens for them under its root.
//
// Every request carries the client's token, which is checked before
// anything else; then every name, length, count and position the client
// sends is checked before it is used. A remote object is a table of the
// client's declared shape, opened by this process's engine as an ordinary
// station of its file, so other stations keep working on the file with the
// usual locks.
#ifndef TOOLS_REMOTE_TABLE_SERVER_H_
#define TOOLS_REMOTE_TABLE_SERVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "fileaccess/declaration_copy.h"
#include "tools/remote/table_service.pb.h"

namespace ptfremote {

// Bounds on what a client may send.
inline constexpr uint32_t kMaxRecordLength = 15000;
inline constexpr size_t kMaxLayoutBytes = 64 * 1024;
inline constexpr size_t kMaxLabelBytes = 255;
inline constexpr size_t kMaxTextBytes = 64 * 1024;
inline constexpr size_t kMaxNameBytes = 1024;
// Sessions at once: a client that says Hello and never watches its
// session leaves it behind until the server stops.
inline constexpr size_t kMaxSessions = 4096;
// A whole message: the record, every memo at its largest, and the texts.
inline constexpr int kMaxMessageBytes = 20 * 1024 * 1024;

// The name of file `relative` under `root` (a canonical directory), with
// symbolic links resolved; nullopt when the name is absolute, has a ".."
// or a NUL, or leads out of the root.
std::optional<std::string> ConfinedPath(const std::string& root,
                                        std::string_view relative);

// The client's declared shape, checked; nullopt when any count, length or
// bound is out of range.
std::optional<fileaccess::TableShape> DecodeShape(const TableShape& shape);

class TableServer {
 public:
  // `root` must name a directory; `token` empty: no token is asked for.
  TableServer(const std::string& root, std::string token);
  // Closes every table.
  ~TableServer();
  TableServer(const TableServer&) = delete;
  TableServer& operator=(const TableServer&) = delete;

  const std::string& root() const { return root_; }

  HelloReply Hello(const HelloRequest& request);
  // Whether the Watch of `request` names a live session of a client with
  // the right token.
  bool Watchable(const WatchRequest& request);
  OpenReply Open(const OpenRequest& request);
  ForwardReply Forward(const ForwardRequest& request);
  void Close(const CloseRequest& request);

  // Closes the tables of a session and forgets it.
  void EndSession(uint64_t session);
  // Closes every table of every session.
  void CloseAll();
  size_t object_count();

 private:
  struct Object {
    uint64_t session = 0;
    std::mutex lock;  // one operation at a time on the table
    std::unique_ptr<fileaccess::OwnedTable> table;  // null once closed
  };

  bool TokenMatches(std::string_view token) const;
  bool LiveSession(uint64_t session);
  std::shared_ptr<Object> Find(uint64_t session, uint64_t object);
  static void Destroy(Object& object);
  int ForwardChecked(Object& object, const ForwardRequest& request,
                     ForwardReply* reply);

  std::string root_;
  const std::string token_;
  std::mutex lock_;
  std::mt19937_64 random_;
  std::set<uint64_t> sessions_;
  std::map<uint64_t, std::shared_ptr<Object>> objects_;
};

}  // namespace ptfremote

#endif  // TOOLS_REMOTE_TABLE_SERVER_H_
