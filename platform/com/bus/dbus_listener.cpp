/*
 * Makes a listening Unix socket for peer connections, named by this process's id and a counter,
 * inside a "vx-com" folder under the user's runtime folder. Both folders are checked to belong to
 * the user with no rights for group or others. The constructor either records an error and leaves
 * address and path empty, or arms a read notifier whose activations accept every waiting
 * connection. peerCredentials reads the uid and pid the kernel records for the other end of a
 * connected socket.
 */
#include "dbus_listener.h"

#include <QSocketNotifier>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace com::bus {

namespace {

// Together with the pid, keeps each listener of this process at its own path.
std::atomic<int> socketCounter{0};

// A folder of this user's that no one else may enter, or the reason it is not.
std::string privateFolder(const std::string& dir)
{
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the folder
    // test.
    if (::lstat(dir.c_str(), &st) != 0)
        return dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return dir + " is no folder";
    if (st.st_uid != ::geteuid())
        return dir + " belongs to another user";
    if (st.st_mode & 077)
        return dir + " may be entered by other users";
    return {};
}

}  // namespace

bool peerCredentials(int fd, uid_t& uid, pid_t& pid)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return false;
    uid = cred.uid;
    pid = cred.pid;
    return true;
}

PeerListener::PeerListener(std::function<void(int fd)> accepted) : accepted_(std::move(accepted))
{
    // $XDG_RUNTIME_DIR, or the private folder Qt makes in its place.
    const std::string runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    if (runtime.empty()) {
        error_ = "no runtime folder of this user (XDG_RUNTIME_DIR)";
        return;
    }
    if (error_ = privateFolder(runtime); !error_.empty())
        return;
    const std::string dir = runtime + "/vx-com";
    // An existing folder is accepted here, then checked below like the runtime folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error_ = dir + ": " + std::strerror(errno);
        return;
    }
    if (error_ = privateFolder(dir); !error_.empty())
        return;
    // With pid 4321 and the first listener, this gives ".../vx-com/4321-1".
    path_ = dir + "/" + std::to_string(::getpid()) + "-" + std::to_string(++socketCounter);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The memcpy below copies the terminating null too, so the path must be shorter than sun_path.
    if (path_.size() >= sizeof addr.sun_path) {
        error_ = path_ + ": the path is too long for a socket";
        path_.clear();
        return;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A socket a process of the same number left behind goes.
    ::unlink(path_.c_str());
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path_.c_str(), 0600) != 0 ||
        ::listen(fd_, SOMAXCONN) != 0) {
        error_ = path_ + ": " + std::strerror(errno);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
        path_.clear();
        return;
    }
    address_ = "unix:path=" + path_;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { acceptAll(); });
}

PeerListener::~PeerListener()
{
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->disconnect();
        notifier_->deleteLater();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

void PeerListener::acceptAll()
{
    // The socket is non-blocking, so accepting stops once none is waiting.
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;  // EAGAIN: all taken; anything else is the client's problem
        // accepted_ owns fd from here on.
        accepted_(fd);
    }
}

}  // namespace com::bus
