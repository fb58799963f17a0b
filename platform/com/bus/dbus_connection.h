#pragma once
// One D-Bus connection spoken with sd-bus on the event loop of the thread that made it: its
// socket watched by QSocketNotifiers, its time-outs by a QTimer, no thread of its own.
//
// sd-bus may not be entered again from its own callbacks, so nothing of ours runs inside it:
// a message that no call of ours waits for, and the answer to a call sent without waiting,
// are queued and handed on once sd-bus is done. The receiver may then make calls of its own
// and wait for them, handling the thread's events meanwhile: whatever comes in on every
// connection of the thread is served (a call back into the caller arrives on the same one).
#include <systemd/sd-bus.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

class QSocketNotifier;
class QTimer;

namespace com::bus {

// An owned reference to a message.
class Message {
public:
    Message() = default;
    // Takes over the reference m carries.
    explicit Message(sd_bus_message* m) : m_(m) {}
    Message(Message&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
    Message& operator=(Message&& other) noexcept;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message();

    sd_bus_message* get() const { return m_; }
    explicit operator bool() const { return m_ != nullptr; }

private:
    sd_bus_message* m_ = nullptr;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // What comes in that no call waits for: a call to this process or a signal.
    using Receiver = std::function<void(sd_bus_message*)>;
    // The answer to a call sent without waiting; null when the connection closed first.
    using Answer = std::function<void(sd_bus_message*)>;

    // The bus at address (a D-Bus address): the message bus when busClient, else a peer that
    // listens there. Started; its authentication goes on in the event loop. Null when the
    // address cannot be reached (*error says why).
    static std::shared_ptr<Connection> connect(const std::string& address, bool busClient, std::string* error);
    // The server's end of a peer connection on an accepted socket (taken over).
    static std::shared_ptr<Connection> serve(int fd, std::string* error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sd_bus* bus() const { return bus_; }
    bool open() const { return !closed_; }
    // Why it closed.
    const std::string& error() const { return error_; }
    void setReceiver(Receiver receiver) { receiver_ = std::move(receiver); }
    // Called once, from the event loop, when the connection has closed.
    void setClosedHandler(std::function<void()> handler) { onClosed_ = std::move(handler); }

    // Sends m; false when it cannot go.
    bool send(sd_bus_message* m);
    // Sends the call m and waits for its answer (an error reply on a time-out), handling the
    // thread's events meanwhile; none when the connection closed first.
    Message call(sd_bus_message* m, std::uint64_t timeoutUs);
    // Sends the call m; answer gets its answer later from the event loop. False when it
    // cannot go (answer is not called then).
    bool callAsync(sd_bus_message* m, std::uint64_t timeoutUs, Answer answer);
    // Ends the connection now: calls waiting on it end without an answer.
    void close(const std::string& why);

    // Drives the connection: reads, writes, time-outs, and hands on what came.
    void process();

private:
    struct Wait {
        Message reply;
        bool done = false;
    };
    struct Pending {
        Connection* conn = nullptr;
        std::list<Pending>::iterator self;
        sd_bus_slot* slot = nullptr;
        Wait* wait = nullptr;
        Answer answer;
    };
    struct Event {
        Message message;
        Answer answer;  // empty: message came in for the receiver
        bool isAnswer = false;
    };

    Connection(sd_bus* bus, int fd);
    static int onReply(sd_bus_message* m, void* userdata, sd_bus_error* error);
    bool start(sd_bus_message* m, std::uint64_t timeoutUs, Wait* wait, Answer answer);
    void rearm();
    void markClosed(const std::string& why);
    void handOn();

    sd_bus* bus_ = nullptr;
    QSocketNotifier* reader_ = nullptr;
    QSocketNotifier* writer_ = nullptr;
    QTimer* timer_ = nullptr;
    std::uint64_t armedAt_ = 0;
    std::size_t answered_ = 0;  // answers to our calls so far
    bool writing_ = false;
    bool closed_ = false;
    bool closedReported_ = false;
    std::string error_;
    Receiver receiver_;
    std::function<void()> onClosed_;
    std::list<Pending> pending_;
    std::deque<Event> events_;
};

}  // namespace com::bus
