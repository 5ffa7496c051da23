/*
 * Drives a baresip process from a test. The constructor only chooses ports and turns the options
 * into a config folder; start() launches the program on that folder and waits for its control
 * port, so it has to come before command(). Each command travels over a TCP connection of its own
 * and is matched to its answer by a token. What the phone printed or decoded is read back from
 * files in the same folder, which stay readable after stop().
 */
#include "Baresip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cstring>
#include <fstream>

#include <stdexcept>
#include <thread>

namespace orvane::testsupport {

namespace {

// aufile opens its source at ausrc_srate/ausrc_channels and refuses a file
// of another format: take them from the WAV header (PCM, canonical layout).
std::string baresipSourceFormat(const std::string& wav)
{
    // These values stand when the file is missing, shorter than 28 bytes or not RIFF/WAVE.
    unsigned rate = 48000, channels = 1;
    std::ifstream in(wav, std::ios::binary);
    // Just long enough to include the sample rate, which occupies bytes 24 to 27.
    unsigned char header[28] = {};
    if (in.read(reinterpret_cast<char*>(header), sizeof header) && std::memcmp(header, "RIFF", 4) == 0 &&
        std::memcmp(header + 8, "WAVE", 4) == 0) {
        // Multi-byte WAV fields are little-endian. A rate stored as 80 BB 00 00 (hex) gives 128 +
        // 187 * 256 = 48000. The top byte of the rate is made unsigned first, as shifting it by 24
        // could reach the sign bit of an int.
        channels = header[22] | (header[23] << 8);
        rate = header[24] | (header[25] << 8) | (header[26] << 16) | (static_cast<unsigned>(header[27]) << 24);
    }
    return "ausrc_srate\t\t" + std::to_string(rate) + "\nausrc_channels\t\t" + std::to_string(channels) + "\n";
}

// A connected TCP socket to 127.0.0.1:port, closed on scope exit; -1 when the
// connection is refused.
class Connection {
public:
    explicit Connection(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            // Makes ok() false and keeps the destructor from closing the same number twice, when
            // it might already belong to another descriptor.
            fd_ = -1;
        }
    }
    ~Connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Quotes and backslashes get a backslash, while control characters are dropped: a text of a,
// newline, b arrives as "ab".
std::string jsonEscape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20)
            continue;
        out += c;
    }
    return out;
}

// The text value of "key" in a flat JSON object, with \" and \\ and \n
// undone; empty when absent.
std::string jsonText(const std::string& json, const std::string& key)
{
    // Matches only a string value written without spaces around the colon; a number or boolean
    // gives an empty result. The first occurrence in the text wins.
    const std::string mark = "\"" + key + "\":\"";
    std::size_t at = json.find(mark);
    if (at == std::string::npos)
        return {};
    std::string out;
    for (at += mark.size(); at < json.size() && json[at] != '"'; ++at) {
        if (json[at] == '\\' && at + 1 < json.size()) {
            // Steps over the backslash, so that an escaped quote is taken as text and does not end
            // the loop.
            ++at;
            out += json[at] == 'n' ? '\n' : json[at];
        } else {
            out += json[at];
        }
    }
    return out;
}

} // namespace

std::optional<std::filesystem::path> Baresip::binary()
{
    return findProgram("baresip");
}

Baresip::Baresip(BaresipOptions options)
    : options_(std::move(options))
    , dir_("orvane-baresip")
{
    if (options_.sipPort == 0)
        options_.sipPort = freePort(Protocol::Udp, options_.address);
    // Its SIP listens on TCP at the same port and on TLS at the next one.
    do
        ctrlPort_ = freePort(Protocol::Tcp);
    while (ctrlPort_ == options_.sipPort || ctrlPort_ == options_.sipPort + 1);
    const std::string sip = options_.address + ":" + std::to_string(options_.sipPort);
    // Codec, encryption and NAT modules only when the account uses them.
    std::string modules;
    // A substring test, so "srtp-mand" also selects the srtp module. For the same reason dtls_srtp
    // has to be tested first: its name contains "srtp".
    const auto wants = [&](const std::string& list, const char* name) { return list.find(name) != std::string::npos; };
    if (wants(options_.audioCodecs, "opus"))
        modules += "module\t\t\topus.so\n";
    if (wants(options_.mediaEncryption, "dtls_srtp"))
        modules += "module\t\t\tdtls_srtp.so\n";
    else if (wants(options_.mediaEncryption, "srtp"))
        modules += "module\t\t\tsrtp.so\n";
    // The option serves as both module file name and account parameter: "ice" loads ice.so and
    // adds ;medianat=ice.
    if (!options_.mediaNat.empty())
        modules += "module\t\t\t" + options_.mediaNat + ".so\n";
    std::string account = "<sip:" + options_.user + "@" + sip + ">;regint=0;answermode=" + options_.answerMode +
                          ";audio_codecs=" + options_.audioCodecs + (options_.video ? ";video_codecs=vp8" : "");
    if (!options_.mediaEncryption.empty())
        account += ";mediaenc=" + options_.mediaEncryption;
    if (!options_.mediaNat.empty())
        account += ";medianat=" + options_.mediaNat;
    if (!options_.stunServer.empty())
        account += ";stunserver=" + options_.stunServer;
    if (!options_.stunUser.empty())
        account += ";stunuser=" + options_.stunUser + ";stunpass=" + options_.stunPassword;
    // The WAV header is read while this text is built, so the microphone file must be in place
    // before the object is constructed.
    dir_.write("config",
        "poll_method\t\tepoll\n"
        "net_interface\t\t" + options_.address + "\n" // media there too
        "sip_listen\t\t" + sip + "\n"
        "audio_source\t\taufile," + options_.microphoneWav + "\n"
        + baresipSourceFormat(options_.microphoneWav) +
        // Its aufile has no player: sndfile keeps what it decodes.
        "snd_path\t\t" + dir_.path() + "\n"
        "module_path\t\t/usr/lib/baresip/modules\n"
        "module\t\t\tg711.so\n"
        "module\t\t\taufile.so\n"
        "module\t\t\tsndfile.so\n" + modules +
        "module_app\t\taccount.so\n"
        "module_app\t\tcontact.so\n"
        "module_app\t\tmenu.so\n"
        "module\t\t\tctrl_tcp.so\n"
        "ctrl_tcp_listen\t\t127.0.0.1:" + std::to_string(ctrlPort_) + "\n" +
        (options_.video ? "module\t\t\tvp8.so\n"
                          "module\t\t\tfakevideo.so\n"
                          "video_source\t\tfakevideo,nil\n"
                          "video_display\t\tfakevideo,nil\n"
                          "video_size\t\t" + options_.videoSize + "\n"
                          "video_fps\t\t15\n"
                          "video_bitrate\t\t500000\n"
                        : std::string()));
    // regint=0: never registers; the address carries the listening port.
    dir_.write("accounts", account + "\n");
    dir_.write("contacts", options_.contact.empty() ? std::string() : options_.contact + "\n");
}

// Members are destroyed in reverse order of declaration, so process_ ends the program before dir_,
// the folder it writes to, is destroyed.
Baresip::~Baresip() = default;

void Baresip::start(std::chrono::milliseconds readyTimeout)
{
    ChildProcess::Options o;
    // -s: the SIP trace on its output, the only place that shows a MESSAGE
    // it received.
    o.args = {"baresip", "-f", dir_.path(), "-s"};
    // The output files land in the config folder, which also becomes the working directory because
    // workDir is left unset.
    o.logDir = dir_.path();
    o.name = "baresip";
    process_ = std::make_unique<ChildProcess>(std::move(o));
    // Gives up early when the process exits, so a bad config is reported with its output without
    // waiting for the whole timeout.
    if (!process_->waitListening(Protocol::Tcp, ctrlPort_, readyTimeout))
        throw std::runtime_error("baresip did not start:\n" + output());
}

void Baresip::stop()
{
    // The object is kept, so output() still works after the program has ended. Before start() this
    // does nothing.
    if (process_)
        process_->terminate();
}

BaresipReply Baresip::command(const std::string& name, const std::string& params, std::chrono::milliseconds timeout)
{
    // A fresh connection for each call, closed on return and on throw, so unread events of an
    // earlier command cannot end up in this buffer.
    Connection connection(ctrlPort_);
    if (!connection.ok())
        throw std::runtime_error("baresip control port refused the connection");
    const std::string token = "t" + std::to_string(++nextToken_);
    const std::string json = "{\"command\":\"" + jsonEscape(name) + "\",\"params\":\"" + jsonEscape(params) +
                             "\",\"token\":\"" + token + "\"}";
    // The length counts the bytes after escaping. A "dial" with empty params and token t1 makes 43
    // bytes of JSON, sent as "43:{...},".
    const std::string frame = std::to_string(json.size()) + ":" + json + ",";
    // A short write counts as failure too, since the peer would wait for the rest of the frame.
    if (::send(connection.fd(), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        throw std::runtime_error("baresip control port: send failed");
    // Netstrings until the one that answers our token; events come between.
    std::string buffer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One recv may bring several frames or only part of one: all complete frames are handled
        // before more bytes are awaited.
        for (;;) {
            const std::size_t colon = buffer.find(':');
            if (colon == std::string::npos)
                break;
            const std::size_t length = std::stoul(buffer.substr(0, colon));
            // Prefix, payload and closing comma must all be there. For "5:hello," the colon is at
            // 1, so 1 + 1 + 5 + 1 = 8 bytes are needed.
            if (buffer.size() < colon + 1 + length + 1)
                break;
            const std::string item = buffer.substr(colon + 1, length);
            buffer.erase(0, colon + 1 + length + 1);
            if (item.find("\"response\":true") != std::string::npos && jsonText(item, "token") == token) {
                BaresipReply reply;
                // A refused command is still an answer: it returns with ok false, and only a
                // missing answer or a broken connection throws.
                reply.ok = item.find("\"ok\":true") != std::string::npos;
                reply.data = jsonText(item, "data");
                reply.raw = item;
                return reply;
            }
        }
        // Measured against one deadline for the whole call, so a steady flow of events cannot
        // prolong it. Buffered frames were examined first, so an answer already received is not
        // lost to the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("baresip did not answer " + name);
        pollfd p{connection.fd(), POLLIN, 0};
        // A timeout and an interrupted poll take the same way back; the deadline test above tells
        // them apart.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(connection.fd(), chunk, sizeof chunk, 0);
        if (n <= 0)
            throw std::runtime_error("baresip closed the control connection");
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool Baresip::waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches everything printed since the start, so text from an earlier call matches at once;
    // wait for something unique to the event. The search precedes the deadline test, so even a
    // zero timeout looks once.
    while (output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::filesystem::path Baresip::speakerWav() const
{
    // dump-<time>-dec.wav; the latest name sorts last.
    std::filesystem::path latest = dir_ / "speaker.wav";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), error)) {
        const std::string name = entry.path().filename().string();
        // The comparison with the placeholder name is needed because "dump-" sorts before
        // "speaker.wav": by name order alone no dump would ever replace it.
        if (name.rfind("dump-", 0) == 0 && name.ends_with("-dec.wav") &&
            (latest.filename() == "speaker.wav" || name > latest.filename().string()))
            latest = entry.path();
    }
    return latest;
}

std::string Baresip::output() const
{
    // All of stdout comes before all of stderr, so positions in the result do not show the order
    // in time across the two.
    return process_ ? process_->stdoutText() + process_->stderrText() : std::string();
}

} // namespace orvane::testsupport
