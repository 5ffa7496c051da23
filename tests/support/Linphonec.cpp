/*
 * Runs linphonec as a child process, set up by a generated rc file and driven through its stdin.
 * The constructor chooses the ports and writes the file; start launches the program, waits for its
 * SIP port and types the commands that switch its sound to files; stop asks it to quit before
 * terminating it. Replies are found by polling the output collected so far.
 */
#include "Linphonec.h"

#include "FreePort.h"

#include <stdexcept>
#include <thread>

namespace orvane::testsupport {

std::optional<std::filesystem::path> Linphonec::binary()
{
    return findProgram("linphonec");
}

Linphonec::Linphonec(LinphonecOptions options)
    : options_(std::move(options))
    , dir_("orvane-linphonec")
{
    // Settled here and not in start, so that sipPort() and aor() already hold the real port before
    // the launch.
    if (options_.sipPort == 0)
        options_.sipPort = freePort(Protocol::Udp, options_.address);
    // RTCP goes to the port above the RTP one: two ports in a row.
    std::uint16_t rtp = freePort(Protocol::Udp, options_.address);
    // Draws ports until two successive ones are neighbours: after 40000 and 40007, a draw of 40008
    // ends the loop with rtp at 40007. After 20 draws without such a pair, the last port is used
    // as it is.
    for (int i = 0; i < 20; ++i) {
        const std::uint16_t next = freePort(Protocol::Udp, options_.address);
        if (next == rtp + 1)
            break;
        rtp = next;
    }
    const std::string port = std::to_string(options_.sipPort);
    // TCP and TLS ports 0: not listening. Its database and caches go below
    // its home, which is this folder; it stalls when it cannot open them.
    dir_.write("rc",
        "[sip]\n"
        "sip_port=" + port + "\n"
        "sip_tcp_port=0\n"
        "sip_tls_port=0\n"
        "bind_address=" + options_.address + "\n"
        "ipv6_enabled=0\n"
        "guess_hostname=0\n"
        "contact=sip:" + options_.user + "@" + options_.address + ":" + port + "\n"
        "media_encryption=none\n" +
        (options_.iceStunServer.empty() ? std::string()
                                        : "[net]\nfirewall_policy=3\nstun_server=" + options_.iceStunServer + "\n") +
        "[rtp]\n"
        "audio_rtp_port=" + std::to_string(rtp) + "\n"
        "bind_address=" + options_.address + "\n"
        "[video]\n"
        "display=0\n"
        "capture=0\n");
    // Makes the data folder that start passes as XDG_DATA_HOME exist before the launch.
    dir_.write(".local/share/linphone/.keep", "");
}

Linphonec::~Linphonec() = default;

void Linphonec::start(std::chrono::milliseconds readyTimeout)
{
    ChildProcess::Options o;
    o.args = {"linphonec", "-c", dir_.path() + "/rc"};
    if (options_.autoAnswer)
        o.args.push_back("-a");
    if (options_.log)
        o.args.insert(o.args.end(), {"-d", "6", "-l", logFile().string()});
    o.env = {{"HOME", dir_.path()}, {"XDG_DATA_HOME", dir_.path() + "/.local/share"},
             {"XDG_CONFIG_HOME", dir_.path() + "/.config"}};
    o.logDir = dir_.path();
    o.name = "linphonec";
    o.stdinChannel = true;
    process_ = std::make_unique<ChildProcess>(std::move(o));
    if (!process_->waitListening(Protocol::Udp, options_.sipPort, readyTimeout))
        throw std::runtime_error("linphonec did not start:\n" + output());
    // File mode: "play" names its microphone and "record" its speaker, for
    // every call from now on.
    command("soundcard use files");
    if (!options_.microphoneWav.empty())
        command("play " + options_.microphoneWav);
    command("record " + speakerWav().string());
    // This wait gets the full readyTimeout again, so with the default of 15 seconds start can take
    // about 30 before it throws.
    if (!waitForOutput("Using wav files instead of soundcard", readyTimeout))
        throw std::runtime_error("linphonec did not take files as its sound device:\n" + output());
}

void Linphonec::stop()
{
    if (!process_)
        return;
    // The five seconds are for a voluntary exit; terminate follows in either case. process_ is
    // kept, so output() can still be read after a stop.
    if (command("quit"))
        process_->wait(std::chrono::seconds(5));
    process_->terminate();
}

bool Linphonec::command(const std::string& line)
{
    return process_ && process_->writeStdin(line + "\n");
}

bool Linphonec::waitForOutput(const std::string& text, std::chrono::milliseconds timeout, std::size_t from)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string all = output();
        // Each round looks before it checks the clock, so even a timeout of zero gets one look at
        // the output.
        if (all.size() > from && all.find(text, from) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Linphonec::output() const
{
    // All of stdout comes first and then all of stderr, so positions in this text do not follow
    // the order of arrival.
    return process_ ? process_->stdoutText() + process_->stderrText() : std::string();
}

} // namespace orvane::testsupport
