/*
 * Drives a child process by writing command lines to its stdin and polling the file that collects
 * its stdout. New output is cut into timed lines under one mutex. The waits consume those lines
 * through a shared cursor, while commands look for their reply from an index of their own and
 * leave the cursor alone. Stopping keeps the exit status for later calls and reads the last
 * output.
 */
#include "HostProcess.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace orvane::testsupport {

namespace {

// Host lines arrive through a file; this is how often it is looked at.
constexpr std::chrono::milliseconds kHostPoll { 1 };

std::string lastBytes(const std::string& text, std::size_t count)
{
    return text.size() <= count ? text : "..." + text.substr(text.size() - count);
}

} // namespace

std::vector<std::string> hostWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

HostProcess::HostProcess(std::filesystem::path program, std::string name,
    std::vector<std::pair<std::string, std::string>> env)
    : name_(std::move(name))
    , home_("orvane-host-" + name_)
    , logs_("orvane-host-out-" + name_)
{
    ChildProcess::Options options;
    options.args = { program.string(), home_.path() };
    options.env = std::move(env);
    options.logDir = logs_.path();
    options.name = name_;
    options.stdinChannel = true;
    process_ = std::make_unique<ChildProcess>(std::move(options));
}

HostProcess::~HostProcess()
{
    if (process_ && !exit_)
        stop(std::chrono::seconds(5));
    process_.reset(); // before the folders go
}

bool HostProcess::send(std::string_view line)
{
    std::string text(line);
    text += '\n';
    return process_->writeStdin(text);
}

// The caller holds mutex_. The file is opened afresh and read from readOffset_, so each byte is
// taken once. An unfinished line waits in partial_: "rc sta" adds no line, and a later "rt 0" with
// its line end completes "rc start 0". Lines completed by one read share one time.
void HostProcess::readNew()
{
    std::ifstream in(process_->stdoutPath(), std::ios::binary);
    if (!in)
        return;
    in.seekg(static_cast<std::streamoff>(readOffset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (chunk.empty())
        return;
    readOffset_ += chunk.size();
    partial_ += chunk;
    const auto now = Clock::now();
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
        lines_.push_back({ partial_.substr(start, end - start), now });
    partial_.erase(0, start);
}

std::optional<std::size_t> HostProcess::find(const Predicate& match, std::size_t from)
{
    for (std::size_t i = from; i < lines_.size(); ++i)
        if (match(lines_[i].text))
            return i;
    return std::nullopt;
}

// The predicate runs with mutex_ held, so it must not call this object's locking methods. A read
// and a search come before the deadline test, so a zero timeout still finds a line already there.
// Only a match moves the cursor: from 3, a match at 5 sets it to 6 and passes over 3 and 4.
std::optional<HostLine> HostProcess::waitForLine(const Predicate& match, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    std::size_t scanned = cursor_;
    for (;;) {
        readNew();
        if (auto at = find(match, scanned)) {
            cursor_ = *at + 1;
            return lines_[*at];
        }
        // Lines already refused are not offered to the predicate again on the next round.
        scanned = std::max(scanned, lines_.size());
        if (Clock::now() >= deadline)
            return std::nullopt;
        lock.unlock();
        // A host that ended prints nothing more; one last read above took its final lines.
        if (!process_->running()) {
            lock.lock();
            readNew();
            if (auto at = find(match, scanned)) {
                cursor_ = *at + 1;
                return lines_[*at];
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(kHostPoll);
        lock.lock();
    }
}

std::optional<std::string> HostProcess::waitFor(const Predicate& match, std::chrono::milliseconds timeout)
{
    if (auto line = waitForLine(match, timeout))
        return line->text;
    return std::nullopt;
}

std::optional<std::string> HostProcess::waitFor(std::string_view prefix, std::chrono::milliseconds timeout)
{
    std::string p(prefix);
    return waitFor([p](const std::string& line) { return line.rfind(p, 0) == 0; }, timeout);
}

void HostProcess::skipToEnd()
{
    std::lock_guard lock(mutex_);
    // Output printed but not yet read counts as past too.
    readNew();
    cursor_ = lines_.size();
}

HostReply HostProcess::command(std::string_view line, std::chrono::milliseconds timeout)
{
    HostReply reply;
    auto words = hostWords(std::string(line));
    if (words.empty())
        return reply;
    std::size_t from;
    {
        // Taken before sending, so the reply to an earlier command of the same name is not
        // mistaken for this one: with 12 lines read, the search starts at index 12.
        std::lock_guard lock(mutex_);
        readNew();
        from = lines_.size();
    }
    if (!send(line))
        return reply;
    // The space at the end makes the command word match whole: "rc start " does not fit "rc
    // started 0".
    const std::string prefix = "rc " + words[0] + " ";
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            readNew();
            if (auto at = find([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, from)) {
                reply.line = lines_[*at].text;
                // "rc start 0 17" gives four words, so result is 0 and value 17. Without a fourth
                // word value stays 0, and with fewer than three answered stays false.
                auto w = hostWords(reply.line);
                reply.answered = w.size() >= 3;
                if (reply.answered)
                    reply.result = std::stoi(w[2]);
                if (w.size() >= 4)
                    reply.value = std::stoul(w[3]);
                return reply;
            }
        }
        if (Clock::now() >= deadline || !process_->running())
            return reply;
        std::this_thread::sleep_for(kHostPoll);
    }
}

HostReply HostProcess::start(const std::vector<std::pair<std::string, std::string>>& settings,
    std::chrono::milliseconds timeout)
{
    for (const auto& [key, value] : settings) {
        auto reply = command("ini " + key + " " + value);
        if (!reply.answered || reply.result != 0)
            return reply;
    }
    return command("start", timeout);
}

std::vector<std::string> HostProcess::lines()
{
    std::lock_guard lock(mutex_);
    readNew();
    std::vector<std::string> texts;
    for (const auto& l : lines_)
        texts.push_back(l.text);
    return texts;
}

std::vector<std::string> HostProcess::callEvents(unsigned long callId)
{
    std::vector<std::string> names;
    const std::string id = std::to_string(callId);
    for (const auto& line : lines()) {
        // The id is compared as a whole word, so call 1 does not pick up events of call 12; the
        // onCall prefix leaves account events out.
        auto w = hostWords(line);
        if (w.size() >= 2 && w[0].rfind("onCall", 0) == 0 && w[1] == id)
            names.push_back(w[0]);
    }
    return names;
}

ExitStatus HostProcess::stop(std::chrono::milliseconds timeout)
{
    if (exit_)
        return *exit_;
    // quit has to go out before the channel closes. Past the timeout, terminate supplies the
    // status instead.
    send("quit");
    process_->closeStdin();
    auto status = process_->wait(timeout);
    exit_ = status ? *status : process_->terminate(std::chrono::seconds(1));
    std::lock_guard lock(mutex_);
    // Output printed on the way out becomes visible to lines().
    readNew();
    return *exit_;
}

std::string HostProcess::transcript()
{
    std::ostringstream out;
    out << "--- host " << name_ << " stdout:\n" << lastBytes(process_->stdoutText(), 12000);
    out << "--- host " << name_ << " stderr:\n" << lastBytes(process_->stderrText(), 8000);
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home_.path(), ec))
        if (entry.path().extension() == ".log")
            out << "--- host " << name_ << " log " << entry.path().filename().string() << ":\n"
                << lastBytes(readFile(entry.path()), 12000);
    return out.str();
}

} // namespace orvane::testsupport
