#pragma once
// The program's log as a user reads it: the messages of chosen logging categories, captured
// through a Qt message handler while a capture lives. Other messages go on to the handler
// that was installed before.
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vxtest {

struct LoggedLine {
    QtMsgType type;
    std::string category;
    std::string text;
};

// One capture at a time; it takes the messages of every category that begins with prefix.
class LogCapture {
public:
    explicit LogCapture(std::string prefix) : prefix_(std::move(prefix))
    {
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts of the lines of one category, in order.
    std::vector<std::string> texts(std::string_view category) const
    {
        std::vector<std::string> out;
        for (const LoggedLine& l : lines)
            if (l.category == category)
                out.push_back(l.text);
        return out;
    }
    bool has(std::string_view part) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const LoggedLine& l) { return l.text.find(part) != std::string::npos; });
    }

    std::vector<LoggedLine> lines;

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        LogCapture* self = current();
        const std::string category = context.category ? context.category : "";
        if (self && category.starts_with(self->prefix_)) {
            self->lines.push_back({type, category, text.toStdString()});
            return;
        }
        if (self && self->previous_)
            self->previous_(type, context, text);
    }

    std::string prefix_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace vxtest
