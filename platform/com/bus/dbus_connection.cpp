#include "dbus_connection.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace com::bus {

Message& Message::operator=(Message&& other) noexcept
{
    if (this != &other) {
        sd_bus_message_unref(m_);
        m_ = std::exchange(other.m_, nullptr);
    }
    return *this;
}

Message::~Message()
{
    sd_bus_message_unref(m_);
}

namespace {

std::string errnoText(int r)
{
    return std::strerror(r < 0 ? -r : r);
}

std::uint64_t monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

// Started, or null with the reason.
sd_bus* started(sd_bus* bus, int r, std::string* error)
{
    if (r >= 0)
        r = sd_bus_start(bus);
    if (r < 0) {
        if (error)
            *error = errnoText(r);
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

std::shared_ptr<Connection> Connection::connect(const std::string& address, bool busClient, std::string* error)
{
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) {
        if (error)
            *error = errnoText(r);
        return nullptr;
    }
    r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0)
        r = sd_bus_set_bus_client(bus, busClient);
    // Nothing of ours passes descriptors.
    if (r >= 0)
        r = sd_bus_negotiate_fds(bus, 0);
    if (!(bus = started(bus, r, error)))
        return nullptr;
    return std::shared_ptr<Connection>(new Connection(bus, sd_bus_get_fd(bus)));
}

std::shared_ptr<Connection> Connection::serve(int fd, std::string* error)
{
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) {
        ::close(fd);
        if (error)
            *error = errnoText(r);
        return nullptr;
    }
    sd_id128_t id{};
    r = sd_id128_randomize(&id);
    if (r >= 0)
        r = sd_bus_set_fd(bus, fd, fd);
    if (r < 0) {
        ::close(fd);
        sd_bus_unref(bus);
        if (error)
            *error = errnoText(r);
        return nullptr;
    }
    r = sd_bus_set_server(bus, 1, id);
    if (r >= 0)
        r = sd_bus_negotiate_fds(bus, 0);
    if (!(bus = started(bus, r, error)))
        return nullptr;
    return std::shared_ptr<Connection>(new Connection(bus, fd));
}

Connection::Connection(sd_bus* bus, int fd) : bus_(bus)
{
    reader_ = new QSocketNotifier(fd, QSocketNotifier::Read);
    writer_ = new QSocketNotifier(fd, QSocketNotifier::Write);
    writer_->setEnabled(false);
    timer_ = new QTimer;
    timer_->setSingleShot(true);
    // The connection may go while it is processing; the shared pointer keeps it until then.
    QObject::connect(reader_, &QSocketNotifier::activated, reader_, [this] { process(); });
    QObject::connect(writer_, &QSocketNotifier::activated, writer_, [this] { process(); });
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { process(); });
    // What the start queued (authentication, the bus's Hello) goes out from the loop.
    timer_->start(0);
}

Connection::~Connection()
{
    close("the connection ended");
    // Possibly inside one of their own signals.
    for (QObject* o : {static_cast<QObject*>(reader_), static_cast<QObject*>(writer_), static_cast<QObject*>(timer_)}) {
        o->disconnect();
        o->deleteLater();
    }
    reader_->setEnabled(false);
    writer_->setEnabled(false);
    timer_->stop();
    sd_bus_close_unref(bus_);
}

bool Connection::send(sd_bus_message* m)
{
    if (closed_)
        return false;
    const int r = sd_bus_send(bus_, m, nullptr);
    if (r < 0)
        return false;
    rearm();
    return true;
}

int Connection::onReply(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto* p = static_cast<Pending*>(userdata);
    Connection* c = p->conn;
    ++c->answered_;
    if (p->wait) {
        p->wait->reply = Message(sd_bus_message_ref(m));
        p->wait->done = true;
    } else {
        c->events_.push_back(Event{Message(sd_bus_message_ref(m)), std::move(p->answer), true});
    }
    // sd-bus holds the slot through this call.
    sd_bus_slot_unref(p->slot);
    c->pending_.erase(p->self);
    return 1;
}

bool Connection::start(sd_bus_message* m, std::uint64_t timeoutUs, Wait* wait, Answer answer)
{
    if (closed_)
        return false;
    const auto it = pending_.emplace(pending_.end());
    it->conn = this;
    it->self = it;
    it->wait = wait;
    it->answer = std::move(answer);
    if (sd_bus_call_async(bus_, &it->slot, m, &Connection::onReply, &*it, timeoutUs) < 0) {
        pending_.erase(it);
        return false;
    }
    rearm();
    return true;
}

Message Connection::call(sd_bus_message* m, std::uint64_t timeoutUs)
{
    const auto self = shared_from_this();
    Wait wait;
    if (!start(m, timeoutUs, &wait, {}))
        return {};
    // The answer comes in the handling of some event, which ends that round: no loop of its
    // own to wake and end.
    QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
    while (!wait.done)
        events->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    return std::move(wait.reply);
}

bool Connection::callAsync(sd_bus_message* m, std::uint64_t timeoutUs, Answer answer)
{
    return start(m, timeoutUs, nullptr, std::move(answer));
}

void Connection::close(const std::string& why)
{
    if (closed_)
        return;
    sd_bus_close(bus_);
    markClosed(why);
}

void Connection::markClosed(const std::string& why)
{
    if (closed_)
        return;
    closed_ = true;
    error_ = why;
    reader_->setEnabled(false);
    writer_->setEnabled(false);
    timer_->stop();
    // The calls still waiting get no answer.
    std::list<Pending> left;
    left.swap(pending_);
    for (Pending& p : left) {
        sd_bus_slot_unref(p.slot);
        if (p.wait) {
            p.wait->done = true;
        } else {
            events_.push_back(Event{Message(), std::move(p.answer), true});
        }
    }
    // The rest of the news goes out from the loop.
    QTimer::singleShot(0, timer_, [self = weak_from_this()] {
        if (const auto c = self.lock())
            c->handOn();
    });
}

void Connection::process()
{
    const auto self = shared_from_this();
    if (!closed_) {
        // One message at a time, handed on at once: sd-bus reads no further than the message it
        // takes apart, so what follows is still in the socket (its notifier fires again) or in
        // sd-bus's queue (rearm arms the timer at once), and no read is spent to find nothing.
        for (;;) {
            const std::size_t answered = answered_;
            sd_bus_message* m = nullptr;
            const int r = sd_bus_process(bus_, &m);
            if (m)
                events_.push_back(Event{Message(m), {}, false});
            if (r < 0) {
                markClosed(errnoText(r));
                break;
            }
            if (r == 0 || m || answered_ != answered)
                break;
        }
        // Its last message may have been the news that it closed: nothing would call again.
        if (!closed_ && sd_bus_get_events(bus_) < 0)
            markClosed("the connection closed");
        if (!closed_)
            rearm();
    }
    handOn();
}

void Connection::handOn()
{
    while (!events_.empty()) {
        Event e = std::move(events_.front());
        events_.pop_front();
        if (e.isAnswer) {
            if (e.answer)
                e.answer(e.message.get());
        } else if (receiver_) {
            receiver_(e.message.get());
        }
    }
    if (closed_ && !closedReported_) {
        closedReported_ = true;
        if (onClosed_)
            onClosed_();
    }
}

void Connection::rearm()
{
    const int events = sd_bus_get_events(bus_);
    const bool wantWrite = events > 0 && (events & POLLOUT);
    if (wantWrite != writing_) {
        writing_ = wantWrite;
        writer_->setEnabled(wantWrite);
    }
    std::uint64_t at = 0;
    if (sd_bus_get_timeout(bus_, &at) < 0 || at == UINT64_MAX)
        return;
    // The earliest deadline holds the timer; a later one is looked at when it fires.
    if (timer_->isActive() && at >= armedAt_)
        return;
    const std::uint64_t now = monotonicUs();
    armedAt_ = at;
    timer_->start(at > now ? static_cast<int>(std::min<std::uint64_t>((at - now + 999) / 1000, 24 * 3600 * 1000)) : 0);
}

}  // namespace com::bus
