#pragma once
// The socket where client processes open their peer connections to this one: in a folder of
// the user's runtime directory ($XDG_RUNTIME_DIR) that only the user may enter, with rights
// for the owner alone. The transport still checks each connection's process (peerCredentials).
#include <functional>
#include <string>
#include <sys/types.h>

class QSocketNotifier;

namespace com::bus {

class PeerListener {
public:
    // accepted gets each connection's socket (non-blocking; taken over).
    explicit PeerListener(std::function<void(int fd)> accepted);
    ~PeerListener();
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    // Empty when there is no socket (error() says why).
    const std::string& address() const { return address_; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    void acceptAll();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::string path_;
    std::string address_;
    std::string error_;
    std::function<void(int)> accepted_;
};

// The user of the process at the other end of a connected socket; false when the system
// does not say.
bool peerCredentials(int fd, uid_t& uid, pid_t& pid);

}  // namespace com::bus
