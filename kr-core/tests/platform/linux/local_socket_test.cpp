// The local socket against real Unix sockets: private folder and socket
// modes, stale names, refusal of peers of another user, and running out of
// descriptors.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "kr/core/platform/local_socket.hpp"
#include "kr/testing/descriptor_limit.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::core::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fixed point on the steady clock, counted from the moment of the call, so each operation needs
// a fresh one and changes of the wall clock do not move it.
Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

// lstat looks at the name itself and does not follow a link. The result holds the file type as
// well as the permissions, so callers mask it or use the S_IS macros.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// A process of user "nobody": runs `body` after dropping root, exits with its
// result. Tests that need one are skipped unless they run as root.
const passwd* nobody() {
  // Looked up once and kept. Null when the system has no such account, so tests check it before
  // they call fork_as_nobody, which reads through it.
  static const passwd* pw = ::getpwnam("nobody");
  return pw;
}
pid_t fork_as_nobody(int (*body)(const char*), const char* arg) {
  const uid_t uid = nobody()->pw_uid;
  const gid_t gid = nobody()->pw_gid;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Code 90 marks a failed drop, apart from the small codes the bodies return. _exit
    // keeps the child from running the test program's exit handlers and flushing its copied
    // buffers.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    ::_exit(body(arg));
  }
  return pid;
}
int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, becomes 137.
  // A crash can thus never pass for the 0 that the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Connects with bare system calls, so that a test holds the descriptor itself and none of
// connect_local's checks run. The zeroed address and the copy of one byte less than its size keep
// the path terminated.
int raw_connect(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

// The paths are built from one another in the order of declaration, so the members must not be
// rearranged. The "run" folder is only named here, not made; a test either creates it or leaves
// that to listen_local.
class LocalSocket : public ::testing::Test {
 protected:
  kr::testing::TempDir tmp;
  fs::path root = tmp.path();
  fs::path dir = root / "run";
  fs::path sock = dir / "korvendal-engine.sock";
};

TEST_F(LocalSocket, FolderAndSocketAreForThisUserOnly) {
  auto listener = listen_local({sock});
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_EQ(mode_of(dir) & 0777, 0700u);
  EXPECT_TRUE(S_ISSOCK(mode_of(sock)));
  EXPECT_EQ(mode_of(sock) & 0777, 0600u);
  listener->reset();
  EXPECT_FALSE(fs::exists(sock)) << "the listener takes its name with it";
}

TEST_F(LocalSocket, PrivateFolderIsNarrowedButNeverTakenFromAnotherUser) {
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  {
    auto listener = listen_local({sock});
    ASSERT_TRUE(listener) << listener.error().message;
    EXPECT_EQ(mode_of(dir) & 0777, 0700u);
  }

  // A link in place of the folder, to a folder anyone may write to: refused,
  // and nothing behind it is narrowed or made.
  const fs::path open_to_all = root / "open";
  fs::create_directory(open_to_all);
  ::chmod(open_to_all.c_str(), 01777);
  const fs::path link = root / "link";
  fs::create_directory_symlink(open_to_all, link);
  auto through_link = listen_local({link / "korvendal-engine.sock"});
  ASSERT_FALSE(through_link);
  EXPECT_NE(through_link.error().message.find("is a link"), std::string::npos) << through_link.error().message;
  // The mask 07777 takes in the sticky bit, so a change to that would be seen as well.
  EXPECT_EQ(mode_of(open_to_all) & 07777, 01777u);
  EXPECT_TRUE(fs::is_empty(open_to_all));

  // Stands after the parts that need no special rights, so these are checked for an ordinary user
  // too before the test is reported as skipped.
  if (::geteuid() != 0 || nobody() == nullptr) GTEST_SKIP() << "needs root to make a folder of another user";
  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(::chown(dir.c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
  auto r = listen_local({sock});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::permission_denied);
  EXPECT_EQ(mode_of(dir) & 0777, 0755u) << "another user's folder is left as it is";
  EXPECT_FALSE(fs::exists(sock));
}

TEST_F(LocalSocket, StaleSocketIsRemovedOnlyByTheLockHolder) {
  // What an engine that died leaves behind: a socket file nobody listens on.
  fs::create_directories(dir);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    // bind makes the file, and closing the descriptor does not remove it. As listen was never
    // called and the socket is closed, a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // The second field says whether the caller holds the lock. Without it the listener cannot claim
  // the name, so it reports the address as in use and leaves the file.
  auto without_lock = listen_local({sock, false});
  ASSERT_FALSE(without_lock);
  EXPECT_EQ(without_lock.error().code, std::errc::address_in_use);
  EXPECT_TRUE(fs::exists(sock));

  auto with_lock = listen_local({sock, true});
  ASSERT_TRUE(with_lock) << with_lock.error().message;
  // Connecting shows that the name now leads to the new listener and not to the old file.
  auto conn = connect_local(sock, in(1s));
  EXPECT_TRUE(conn) << conn.error().message;

  // A file that is not a socket is never removed, lock or not.
  with_lock->reset();
  { std::ofstream(sock) << "x"; }
  EXPECT_FALSE(listen_local({sock, true}));
  EXPECT_TRUE(fs::is_regular_file(sock));
}

TEST_F(LocalSocket, ConnectingWithoutServerFailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  auto conn = connect_local(sock, in(5s));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, std::errc::no_such_file_or_directory);
  // Far below the 5 s deadline, so the missing name was reported directly and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(LocalSocket, ReadsWritesAndWaitsAreBoundedAndSeeThePeerLeave) {
  auto listener = listen_local({sock});
  ASSERT_TRUE(listener);
  auto client = connect_local(sock, in(1s));
  ASSERT_TRUE(client) << client.error().message;
  // Nothing wakes this one, so accept can end only through the client or an error. The client is
  // already queued by the kernel, which is why one thread can play both sides.
  auto never = make_waker();
  ASSERT_TRUE(never);
  auto server = (*listener)->accept(**never);
  // Two checks in one: the call succeeded, and it gave a connection. A null connection without an
  // error means that accept was stopped.
  ASSERT_TRUE(server && *server);

  std::array<char, 16> buf{};
  auto timed = (*server)->read_some(buf, in(20ms));
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().code, std::errc::timed_out);

  auto interrupt = make_waker();
  ASSERT_TRUE(interrupt);
  EXPECT_EQ((*server)->wait_peer_gone(**interrupt, in(20ms)), Connection::Wait::timed_out);
  // Unread data from the peer is no hang-up.
  ASSERT_TRUE((*client)->write_all("ab", in(1s)));
  EXPECT_EQ((*server)->wait_peer_gone(**interrupt, in(20ms)), Connection::Wait::timed_out);
  (*interrupt)->wake();
  // The wake came before the wait and is not lost: it stays set until consume, which clears it for
  // the waits below.
  EXPECT_EQ((*server)->wait_peer_gone(**interrupt, in(1s)), Connection::Wait::interrupted);
  (*interrupt)->consume();
  // Data is still unread here, and asking must not take it: the read below has to find both bytes.
  EXPECT_FALSE((*server)->peer_gone());

  auto n = (*server)->read_some(buf, in(1s));
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buf.data(), *n), "ab");
  // Resets the connection held in the result, which closes the client's end.
  client->reset();
  EXPECT_EQ((*server)->wait_peer_gone(**interrupt, in(1s)), Connection::Wait::peer_gone);
  EXPECT_TRUE((*server)->peer_gone());
  auto eof = (*server)->read_some(buf, in(1s));
  ASSERT_TRUE(eof);
  // The end of the stream is a success with 0 bytes, unlike the timeout above, which is an error.
  EXPECT_EQ(*eof, 0u);
  EXPECT_FALSE((*server)->write_all("late", in(1s))) << "writing to a closed peer fails, no SIGPIPE";
}

TEST_F(LocalSocket, APeerThatOnlyEndsItsSendingHalfIsStillThere) {
  auto listener = listen_local({sock});
  ASSERT_TRUE(listener);
  const int fd = raw_connect(sock.c_str());
  ASSERT_GE(fd, 0);
  auto never = make_waker();
  ASSERT_TRUE(never);
  auto server = (*listener)->accept(**never);
  ASSERT_TRUE(server && *server);
  ::shutdown(fd, SHUT_WR);
  // After SHUT_WR the server's reads would return the end of the stream, yet the client can still
  // receive. Taking that end for a departure would fail here; only the close further down counts
  // as one.
  EXPECT_FALSE((*server)->peer_gone());
  EXPECT_EQ((*server)->wait_peer_gone(**never, in(20ms)), Connection::Wait::timed_out);
  ::close(fd);
  EXPECT_TRUE((*server)->peer_gone());
}

TEST_F(LocalSocket, StopEndsAcceptForGood) {
  auto listener = listen_local({sock});
  ASSERT_TRUE(listener);
  auto stop = make_waker();
  ASSERT_TRUE(stop);
  // The wake may come before or after accept starts waiting, and both must end it.
  std::thread t([&] { (*stop)->wake(); });
  auto r = (*listener)->accept(**stop);
  t.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, nullptr);
  // Nothing consumed the wake, so a second accept returns null as well instead of waiting for a
  // client.
  auto again = (*listener)->accept(**stop);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, nullptr);
}

// Everything that arrives until the peer ends its sending half.
std::string read_to_end(Connection& conn) {
  std::string all;
  std::array<char, 64> buf{};
  for (;;) {
    auto n = conn.read_some(buf, in(2s));
    // An error or a timeout also ends the reading and returns what has come so far, so it shows up
    // as a shorter text in the caller's comparison. The 2 s start anew with each read.
    if (!n || *n == 0) return all;
    all.append(buf.data(), *n);
  }
}

TEST_F(LocalSocket, WaitingClientIsTakenWithoutWaitingAndEachSideEndsItsOwnHalf) {
  auto listener = listen_local({sock});
  ASSERT_TRUE(listener);
  auto none = (*listener)->try_accept();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr) << "nobody waits, so nothing and no wait";

  auto client = connect_local(sock, in(1s));
  ASSERT_TRUE(client) << client.error().message;
  // The listener's descriptor can be watched in a poll loop of the caller's own, which then uses
  // try_accept to take the client.
  pollfd p{(*listener)->native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1) << "readable while a client waits";
  auto server = (*listener)->try_accept();
  ASSERT_TRUE(server && *server);

  // The client says all it has, then hears the answer.
  ASSERT_TRUE((*client)->write_all("question", in(1s)));
  ASSERT_TRUE((*client)->end_sending());
  EXPECT_EQ(read_to_end(**server), "question");
  EXPECT_FALSE((*server)->peer_gone()) << "a peer that ended its sending half still listens";
  ASSERT_TRUE((*server)->write_all("answer", in(1s)));
  // Closing gives the client the end of stream at which read_to_end stops; otherwise it would sit
  // out its 2 s.
  server->reset();
  EXPECT_EQ(read_to_end(**client), "answer");
}

// In a process of its own, whose descriptor limit is then lowered until
// nothing more can be opened: accepting fails as out of descriptors, leaves
// room for one log line, keeps the client queued, and serves it once the
// limit is raised again. Returns 0, or the number of the step that failed.
int run_out_of_descriptors(const fs::path& sock) {
  auto listener = listen_local({sock});
  auto stop = make_waker();
  if (!listener || !stop) return 1;
  // Connected, with its data sent, before the limit falls, since each of these steps needs
  // descriptors of its own.
  auto client = connect_local(sock, in(1s));
  if (!client || !(*client)->write_all("hello", in(1s))) return 2;

  kr::testing::NoDescriptorLeft limit;
  if (!limit.ok()) return 3;
  if (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) return 5;  // the limit holds

  // The first round goes through accept, the other two through try_accept. Repeating shows that
  // the room for a log line is there after each failure: a reserve given up once and not taken
  // back would be missing in a later round.
  for (int round = 0; round < 3; ++round) {
    auto failed = round == 0 ? (*listener)->accept(**stop) : (*listener)->try_accept();
    if (failed || !is_out_of_descriptors(failed.error())) return 6;
    const int log_line = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // what the caller's log needs
    if (log_line < 0) return 7;
    ::close(log_line);
  }

  if (!limit.restore()) return 8;
  // The same client is still in the queue, and its "hello" was kept for it by the kernel.
  auto served = (*listener)->accept(**stop);
  if (!served || !*served) return 9;
  std::array<char, 16> buf{};
  auto n = (*served)->read_some(buf, in(2s));
  if (!n || std::string_view(buf.data(), *n) != "hello") return 10;
  return 0;
}

TEST_F(LocalSocket, RunningOutOfDescriptorsLeavesRoomToSaySoAndServesOnceTheyFree) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers check an object's type through a pipe of their own, which
  // cannot be made while no descriptor is free.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  // The lowered limit counts for a whole process, so it is confined to a child. The child's exit
  // code carries the number of the failed step back.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(run_out_of_descriptors(sock));
  EXPECT_EQ(exit_code(child), 0) << "the step that failed";
}

int connect_and_expect_close(const char* path) {
  const int fd = raw_connect(path);
  if (fd < 0) return 2;
  char c;
  // Blocks until the server acts. An end of stream or a reset both count as closed and give 0; a
  // byte received means the server talked to it and gives 3.
  const ssize_t n = ::read(fd, &c, 1);
  return n <= 0 ? 0 : 3;
}

TEST_F(LocalSocket, ServerRefusesAClientOfAnotherUser) {
  if (::geteuid() != 0 || nobody() == nullptr) GTEST_SKIP() << "needs root to run a client as another user";
  auto listener = listen_local({sock});
  ASSERT_TRUE(listener);
  // Open the way so that only the peer check stands between them.
  ::chmod(root.c_str(), 0755);
  ::chmod(dir.c_str(), 0777);
  ::chmod(sock.c_str(), 0777);
  // Forked after the listener exists, so the client needs no retries; it can connect and wait in
  // the queue before accept is called.
  const pid_t child = fork_as_nobody(connect_and_expect_close, sock.c_str());
  auto never = make_waker();
  ASSERT_TRUE(never);
  auto r = (*listener)->accept(**never);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::permission_denied);
  EXPECT_NE(r.error().message.find("is not this user"), std::string::npos) << r.error().message;
  EXPECT_EQ(exit_code(child), 0) << "the refused client sees its connection closed";
}

int listen_until_parent_leaves(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) return 2;
  const int c = ::accept(fd, nullptr, nullptr);
  char b;
  // Reads until the client closes its end, so the child leaves by itself once it has been refused.
  // This server makes no check of its own, which leaves the refusal to connect_local.
  while (c >= 0 && ::read(c, &b, 1) > 0) {
  }
  return 0;
}

TEST_F(LocalSocket, ClientRefusesAServerOfAnotherUser) {
  if (::geteuid() != 0 || nobody() == nullptr) GTEST_SKIP() << "needs root to run a server as another user";
  ::chmod(root.c_str(), 0755);
  fs::create_directories(dir);
  // The folder is given to the other user so that its process can create the socket there; root
  // still gets in to connect.
  ASSERT_EQ(::chown(dir.c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
  const pid_t child = fork_as_nobody(listen_until_parent_leaves, sock.c_str());
  auto conn = connect_local(sock, in(2s));
  // The child may not have bound or begun to listen yet, so other errors are retried up to 500
  // times, 10 ms apart, about 5 s. A denial ends the loop as the wanted result, and a connection
  // ends it too and then fails the assertion below.
  for (int i = 0; i < 500 && !conn && conn.error().code != std::errc::permission_denied; ++i) {
    std::this_thread::sleep_for(10ms);  // not listening yet
    conn = connect_local(sock, in(2s));
  }
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, std::errc::permission_denied);
  EXPECT_EQ(exit_code(child), 0);
}

}  // namespace
}  // namespace kr::core::platform
