// The listener on the fake root's /dev/log: a unix datagram socket read by a
// thread. Each line keeps its sender (SO_PASSCRED gives the pid as seen by
// this process), so the lines of overlapping runs are told apart.
#include "sandbox_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>

namespace sandbox {
namespace {

// A background thread receives datagrams, turns each into a LogLine and stores it with the
// sender's pid, its pid namespace and the ids of the runs under way at that moment. BeginRun
// registers a run; EndRun flushes, takes the run off the list and picks the stored lines that
// belong to it. Flush sends a numbered mark through the same socket and waits until the thread has
// read it, so whatever was queued earlier is stored by then. The stored lines, the active runs and
// the flush counters are shared between threads under mutex_.
constexpr char kFlushMark[] = "vemo-sandbox-flush ";

// The inode of the ns/pid entry identifies the namespace. 0 means it could not be read, typically
// because the sender has already exited; EndRun treats 0 as unknown, not as a match.
ino_t PidNamespaceOf(pid_t pid)
{
    struct stat st;
    std::string path = "/proc/" + std::to_string(pid) + "/ns/pid";
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_ino;
}

sockaddr_un AddressOf(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, because the copy below includes the
    // terminating NUL.
    if (path.size() >= sizeof addr.sun_path) {
        Throw("socket path too long: " + path);
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// "file.cc:123 " at the start of a message.
size_t SourcePrefixLength(const std::string &text)
{
    // For "file.cc:123 text" the colon is at 7, the digits end at 11 and the result is 12, just
    // past the blank. Any other shape gives 0, so the caller strips nothing.
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        return 0;
    }
    for (size_t i = 0; i < colon; ++i) {
        if (isspace(static_cast<unsigned char>(text[i]))) {
            return 0;
        }
    }
    size_t i = colon + 1;
    size_t digits = i;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    if (i == digits || i >= text.size() || text[i] != ' ') {
        return 0;
    }
    return i + 1;
}

} // namespace

// Peels the datagram from the outside in: trailing newlines and NULs, priority, timestamp, tag.
// Each part is optional, and one that does not match stays in the text. The pid is filled in by
// Take, not from the "[pid]" in the tag.
LogLine ParseSyslog(std::string_view datagram)
{
    LogLine line;
    std::string_view rest = datagram;
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\0')) {
        rest.remove_suffix(1);
    }
    if (!rest.empty() && rest[0] == '<') {
        size_t close = rest.find('>');
        if (close != std::string_view::npos && close > 1) {
            int pri = atoi(std::string(rest.substr(1, close - 1)).c_str());
            // The low three bits are the severity and the rest the facility, left unshifted like
            // the LOG_* constants: "<30>" gives priority 6 and facility 24.
            line.priority = pri & 7;
            line.facility = pri & ~7;
            rest.remove_prefix(close + 1);
        }
    }
    // "Mmm dd hh:mm:ss " as glibc writes it.
    if (rest.size() >= 16 && rest[3] == ' ' && rest[6] == ' ' && rest[9] == ':' &&
        rest[12] == ':' && rest[15] == ' ') {
        rest.remove_prefix(16);
    }
    // "tag[pid]: " or, from tools that name the host, "host tag[pid]: ".
    size_t sep = rest.find(": ");
    std::string_view header = sep == std::string_view::npos ? "" : rest.substr(0, sep);
    size_t blank = header.find(' ');
    // At most one blank may precede the separator, and not as the first character. "host tag[12]:
    // hi" gives the tag "tag"; "disk sda is bad: x" has too many blanks and stays whole as text.
    // Without a blank, npos + 1 wraps to 0 and the search simply runs again from the start.
    if (sep != std::string_view::npos && header.find(' ', blank + 1) == std::string_view::npos &&
        (blank == std::string_view::npos || blank > 0)) {
        std::string_view tag = blank == std::string_view::npos ? header : header.substr(blank + 1);
        size_t bracket = tag.find('[');
        line.tag = std::string(bracket == std::string_view::npos ? tag : tag.substr(0, bracket));
        rest.remove_prefix(sep + 2);
    }
    line.text = std::string(rest);
    line.message = line.text.substr(SourcePrefixLength(line.text));
    return line;
}

SyslogListener::SyslogListener(const std::string &socketPath) : path_(socketPath)
{
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        ThrowErrno("socket");
    }
    int on = 1;
    // Set before bind, so no datagram can arrive without the sender's credentials.
    setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    int size = 4 << 20;
    // A large receive buffer for bursts of lines. The call needs CAP_NET_ADMIN; if it is refused,
    // the default size stays in force.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_un addr = AddressOf(path_);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd_);
        ThrowErrno("bind " + path_);
    }
    // Sending to a unix socket needs write permission on its node, and bind creates that node
    // under the umask; this lets senders of any user log.
    chmod(path_.c_str(), 0666);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
        close(fd_);
        ThrowErrno("eventfd");
    }
    // Started last, because Loop uses both descriptors at once.
    thread_ = std::thread([this] { Loop(); });
}

SyslogListener::~SyslogListener()
{
    uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
    }
    // The thread polls both descriptors until it returns, so they are closed only after the join.
    thread_.join();
    close(stopFd_);
    close(fd_);
}

void SyslogListener::Loop()
{
    std::vector<char> buf(65536);
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            iovec iov{buf.data(), buf.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            // The descriptor itself is blocking; MSG_DONTWAIT keeps the thread from hanging here,
            // out of reach of the stop request, if nothing can be read after all.
            ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
            if (n >= 0) {
                pid_t pid = 0;
                for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                        ucred cred;
                        memcpy(&cred, CMSG_DATA(c), sizeof cred);
                        pid = cred.pid;
                    }
                }
                Take(buf.data(), static_cast<size_t>(n), pid);
            }
            continue; // drain the socket before looking at the stop request
        }
        if (fds[1].revents & POLLIN) {
            return;
        }
    }
}

void SyslogListener::Take(const char *data, size_t size, pid_t pid)
{
    std::string_view text(data, size);
    // Only a mark sent by this process counts. The same text from another pid is stored as an
    // ordinary line.
    if (pid == getpid() && text.substr(0, sizeof kFlushMark - 1) == kFlushMark) {
        std::lock_guard<std::mutex> lock(mutex_);
        flushSeen_ = std::stoul(std::string(text.substr(sizeof kFlushMark - 1)));
        cv_.notify_all();
        return;
    }
    Received r;
    r.line = ParseSyslog(text);
    r.line.pid = pid;
    // Looked up on arrival, while the sender may still be alive, and before the lock is taken so
    // that the /proc access does not hold up other threads.
    r.nsInode = PidNamespaceOf(pid);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &[id, run] : active_) {
        r.activeRuns.insert(id);
    }
    lines_.push_back(std::move(r));
}

// Relies on the socket delivering datagrams in the order they were queued. Must not be called with
// mutex_ held, since Take needs it to record the mark.
void SyslogListener::Flush()
{
    unsigned long mark;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mark = ++flushSent_;
    }
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        ThrowErrno("socket");
    }
    sockaddr_un addr = AddressOf(path_);
    std::string text = kFlushMark + std::to_string(mark);
    ssize_t n =
        sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    close(s);
    if (n < 0) {
        ThrowErrno("sendto " + path_);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Compares with >= because a later call's higher mark may already have been recorded when this
    // thread wakes.
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return flushSeen_ >= mark; })) {
        Throw("the syslog listener did not answer");
    }
}

// Lines stored before this call do not carry the run's id, so EndRun will not return them.
void SyslogListener::BeginRun(int runId, pid_t pid, ino_t nsInode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    active_[runId] = {pid, nsInode};
}

std::vector<LogLine> SyslogListener::EndRun(int runId)
{
    // Comes before the lock and before the run is erased: lines still queued must be stored while
    // the run counts as active, or they would lack its id.
    Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = active_.find(runId);
    if (it == active_.end()) {
        return {};
    }
    ActiveRun run = it->second;
    active_.erase(it);
    std::vector<LogLine> out;
    // Lines are copied, not removed, so All still returns them. With two runs under way, a line
    // whose sender's namespace is unknown goes to a run only if the pid matches.
    for (const Received &r : lines_) {
        if (!r.activeRuns.count(runId)) {
            continue;
        }
        // The program itself, anything else of its pid namespace, or a
        // sender already gone while this run was the only one under way.
        bool mine = r.line.pid == run.pid || (r.nsInode != 0 && r.nsInode == run.nsInode) ||
                    (r.nsInode == 0 && r.activeRuns.size() == 1);
        if (mine) {
            out.push_back(r.line);
        }
    }
    return out;
}

// Includes lines that belong to no run. It does not flush, so datagrams still queued are missing.
std::vector<LogLine> SyslogListener::All() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogLine> out;
    for (const Received &r : lines_) {
        out.push_back(r.line);
    }
    return out;
}

} // namespace sandbox
