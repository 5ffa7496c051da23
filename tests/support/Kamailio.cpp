/*
 * Runs a kamailio server for a test out of a folder of its own. The constructor settles port and
 * realm and writes the user table and the config; start() launches the process and polls ready()
 * until the sockets listen and, with UDP, an OPTIONS request is answered with 200. The route
 * script in the generated config decides what a SIP request gets. Folder, port and files outlive
 * stop(), so a restart serves the same address with the same users.
 */
#include "Kamailio.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FreePort.h"
#include "ProcFs.h"

namespace orvane::testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool isIpv6(const std::string& host)
{
    return host.find(':') != std::string::npos;
}

// db_text separates columns with ':', so values escape it.
std::string dbTextValue(const std::string& v)
{
    // A realm of ::1 becomes \:\:1. The backslash is escaped as well, and a line end turns into a
    // backslash and an n, so one user stays on one row.
    std::string out;
    for (char c : v) {
        if (c == ':' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// One OPTIONS over UDP; true when kamailio answers 200 within `wait`.
bool optionsPing(const std::string& host, std::uint16_t port, milliseconds wait, int attempt)
{
    sockaddr_storage to {};
    socklen_t toLen;
    if (isIpv6(host)) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        toLen = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        toLen = sizeof *a;
    }
    int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    // connect on a UDP socket sends nothing; it fixes the peer, so recv takes datagrams from there
    // alone, and gives the socket the local port that the Via header needs.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), toLen) == 0) {
        sockaddr_storage local {};
        socklen_t localLen = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen);
        std::uint16_t localPort = ntohs(to.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                                                 : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        std::string target = hostPort(host, port);
        // The attempt number changes branch, From tag and Call-ID each time, so kamailio sees a
        // new request and not a retransmission of an earlier probe.
        std::string tag = std::to_string(::getpid()) + "-" + std::to_string(attempt);
        std::string request = "OPTIONS sip:" + target + " SIP/2.0\r\n"
            + "Via: SIP/2.0/UDP " + hostPort(host, localPort) + ";rport;branch=z9hG4bK-ready-" + tag + "\r\n"
            + "From: <sip:ready@" + target + ">;tag=" + tag + "\r\n"
            + "To: <sip:" + target + ">\r\n"
            + "Call-ID: ready-" + tag + "\r\n"
            + "CSeq: 1 OPTIONS\r\n"
            + "Max-Forwards: 70\r\n"
            + "Content-Length: 0\r\n\r\n";
        if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
                char reply[2048];
                ssize_t n = ::recv(fd, reply, sizeof reply, 0);
                ok = n > 12 && std::memcmp(reply, "SIP/2.0 200", 11) == 0;
            }
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

std::optional<std::filesystem::path> Kamailio::binary()
{
    return findProgram("kamailio");
}

bool Kamailio::tlsModule()
{
    for (const char* dir : { "/usr/lib/x86_64-linux-gnu/kamailio/modules", "/usr/lib/aarch64-linux-gnu/kamailio/modules",
             "/usr/lib/kamailio/modules" })
        if (std::filesystem::exists(std::filesystem::path(dir) / "tls.so"))
            return true;
    return false;
}

namespace {

const std::filesystem::path kPresenceSchemas = "/usr/share/kamailio/dbtext/kamailio";

} // namespace

bool Kamailio::presenceModules()
{
    // Both the table files and the module are needed: the constructor copies the first, the config
    // loads the second.
    if (!std::filesystem::exists(kPresenceSchemas / "presentity"))
        return false;
    for (const char* dir : { "/usr/lib/x86_64-linux-gnu/kamailio/modules", "/usr/lib/aarch64-linux-gnu/kamailio/modules",
             "/usr/lib/kamailio/modules" })
        if (std::filesystem::exists(std::filesystem::path(dir) / "pua_dialoginfo.so"))
            return true;
    return false;
}

Kamailio::Kamailio(KamailioOptions options)
    : options_(std::move(options))
    , dir_("orvane-kamailio")
{
    if (!options_.udp && !options_.tcp)
        throw std::invalid_argument("kamailio needs UDP or TCP");
    // Port and realm are settled before anything is written, because the generated files contain
    // them; port() is therefore valid before start().
    if (options_.port == 0)
        options_.port = options_.udp && options_.tcp ? freeUdpTcpPort(options_.host)
                                                     : freePort(options_.udp ? Protocol::Udp : Protocol::Tcp,
                                                         options_.host);
    if (options_.realm.empty())
        options_.realm = options_.host;

    // Only the columns auth_db reads when it computes HA1 from the password.
    std::string subscribers = "id(int,auto) username(string) domain(string) password(string)\n";
    int id = 1;
    for (const auto& u : options_.users)
        subscribers += std::to_string(id++) + ":" + dbTextValue(u.name) + ":" + dbTextValue(options_.realm) + ":"
            + dbTextValue(u.password) + "\n";
    dir_.write("db/subscriber", subscribers);
    dir_.write("db/version", "id(int,auto) table_name(string) table_version(int) \n0:version:1\n0:subscriber:7\n");
    if (options_.presence) {
        // The presence tables, empty; their version table replaces ours.
        for (const auto& entry : std::filesystem::directory_iterator(kPresenceSchemas))
            std::filesystem::copy_file(entry.path(), dir_ / "db" / entry.path().filename(),
                std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::create_directories(dir_ / "run");
    // makeConfig looks for tls.cfg in the parent of the db folder, so the two have to stay side by
    // side.
    if (options_.tlsPort != 0)
        dir_.write("tls.cfg",
            "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n"
            "private_key = " + options_.tlsPrivateKey + "\ncertificate = " + options_.tlsCertificate + "\n\n"
            "[client:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n");

    std::string config = !options_.config.empty() ? options_.config
        : options_.presence                         ? makePresenceConfig(options_, dir_ / "db")
                                                    : makeConfig(options_, dir_ / "db");
    // The search starts over after each replacement, so the folder path must not contain the
    // marker or the loop would not end; 8 is the marker's length.
    for (std::size_t at; (at = config.find("@DB_DIR@")) != std::string::npos;)
        config.replace(at, 8, (dir_ / "db").string());
    dir_.write("kamailio.cfg", config);
}

Kamailio::~Kamailio() = default;

std::string Kamailio::makeConfig(const KamailioOptions& o, const std::filesystem::path& dbDir)
{
    // This function works without an instance, so it repeats the constructor's realm default. IPv6
    // hosts get brackets to keep the port apart, as in udp:[::1]:5060.
    const std::string host = isIpv6(o.host) ? "[" + o.host + "]" : o.host;
    const std::string port = std::to_string(o.port);
    const std::string realm = o.realm.empty() ? o.host : o.realm;
    std::ostringstream c;
    c << "#!KAMAILIO\n"
      << "debug=" << o.debugLevel << "\n"
      << "log_stderror=yes\n"
      << "children=1\n"
      << (o.tcp ? "tcp_children=1\n" : "disable_tcp=yes\n")
      << "auto_aliases=no\n"
      << "dns=no\nrev_dns=no\nuse_dns_cache=off\n";
    if (o.udp)
        c << "listen=udp:" << host << ":" << port << "\n";
    if (o.tcp)
        c << "listen=tcp:" << host << ":" << port << "\n";
    if (o.tlsPort != 0)
        c << "enable_tls=yes\nlisten=tls:" << host << ":" << o.tlsPort << "\n"
          << "loadmodule \"tls.so\"\n"
          << "modparam(\"tls\", \"config\", \"" << (dbDir.parent_path() / "tls.cfg").string() << "\")\n";
    for (const char* m : { "db_text", "tm", "sl", "rr", "maxfwd", "pv", "xlog", "textops", "siputils", "usrloc",
             "registrar", "auth", "auth_db" })
        c << "loadmodule \"" << m << ".so\"\n";
    // Passwords are stored as plain text and HA1 is computed from them; users are looked up by
    // name alone, without the domain column.
    c << "modparam(\"usrloc\", \"db_mode\", 0)\n"
      << "modparam(\"auth_db\", \"db_url\", \"text://" << dbDir.string() << "\")\n"
      << "modparam(\"auth_db\", \"calculate_ha1\", yes)\n"
      << "modparam(\"auth_db\", \"password_column\", \"password\")\n"
      << "modparam(\"auth_db\", \"use_domain\", 0)\n";
    if (o.minExpires > 0)
        c << "modparam(\"registrar\", \"min_expires\", " << o.minExpires << ")\n";
    if (o.maxExpires > 0)
        c << "modparam(\"registrar\", \"max_expires\", " << o.maxExpires << ")\n";
    // Order matters in this route. In-dialog requests are handled before the REGISTER and
    // foreign-host tests, and an ACK gets no reply there, as SIP allows none. auth_check gives -2
    // for a wrong password, which must be tested before the general negative case, or such a
    // client would be challenged again instead of getting 403. The uri test after REGISTER keeps
    // the server from relaying new requests to other hosts; what remains is looked up and relayed,
    // or answered with 404.
    c << R"(
request_route {
	if (!mf_process_maxfwd_header("10")) {
		sl_send_reply("483", "Too Many Hops");
		exit;
	}
	if (is_method("OPTIONS") && uri == myself && $rU == $null) {
		sl_send_reply("200", "OK");
		exit;
	}
	if (has_totag()) {
		# sipp's built-in scenarios send in-dialog requests to the proxy with
		# the AOR as request URI (no Contact, no Route): route them like new ones.
		if (uri == myself && !lookup("location")) {
			if (!is_method("ACK")) {
				sl_send_reply("404", "Not Found");
			}
			exit;
		}
		if (is_method("ACK")) {
			if (t_check_trans()) {
				t_relay();
			} else {
				forward();
			}
			exit;
		}
		t_relay();
		exit;
	}
	if (is_method("CANCEL")) {
		if (t_check_trans()) {
			t_relay();
		}
		exit;
	}
	if (is_method("REGISTER")) {
		$var(rc) = auth_check("@REALM@", "subscriber", "1");
		if ($var(rc) == -2) {
			sl_send_reply("403", "Wrong Password");
			exit;
		}
		if ($var(rc) < 0) {
			auth_challenge("@REALM@", "1");
			exit;
		}
		consume_credentials();
		if (!save("location")) {
			sl_reply_error();
		}
		exit;
	}
	if (uri != myself) {
		sl_send_reply("403", "Not Relaying");
		exit;
	}
	if (!lookup("location")) {
		sl_send_reply("404", "Not Found");
		exit;
	}
	if (!t_relay()) {
		sl_reply_error();
	}
}
)";
    std::string text = c.str();
    for (std::size_t at; (at = text.find("@REALM@")) != std::string::npos;)
        text.replace(at, 7, realm);
    return text;
}

std::string Kamailio::makePresenceConfig(const KamailioOptions& o, const std::filesystem::path& dbDir)
{
    // The text below has a single UDP listen line, disables TCP and writes the host without
    // brackets, so other options are refused. tcp is true by default, so the caller has to turn it
    // off.
    if (o.tcp || o.tlsPort != 0 || isIpv6(o.host))
        throw std::invalid_argument("the presence server listens on UDP over IPv4 only");
    const std::string p = std::to_string(o.port);
    std::ostringstream c;
    c << "#!KAMAILIO\ndebug=" << o.debugLevel << "\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
      << "dns=no\nrev_dns=no\nuse_dns_cache=off\n"
      << "listen=udp:" << o.host << ":" << p << "\nalias=" << o.host << ":" << p << "\n";
    for (const char* m : { "db_text", "tm", "sl", "rr", "maxfwd", "pv", "xlog", "textops", "siputils", "usrloc",
             "registrar", "dialog", "presence", "presence_dialoginfo", "pua", "pua_dialoginfo" })
        c << "loadmodule \"" << m << ".so\"\n";
    const std::string url = "text://" + dbDir.string();
    // pua sends its PUBLISH requests to this same server: call states from the dialog module leave
    // through outbound_proxy, come back in at the PUBLISH branch below and reach the presence
    // module, which notifies subscribers.
    c << "modparam(\"usrloc\", \"db_mode\", 0)\n"
      << "modparam(\"presence\", \"db_url\", \"" << url << "\")\n"
      << "modparam(\"presence\", \"server_address\", \"sip:" << o.host << ":" << p << "\")\n"
      << "modparam(\"presence\", \"subs_db_mode\", 0)\n"
      << "modparam(\"presence_dialoginfo\", \"force_dummy_dialog\", 1)\n"
      << "modparam(\"pua\", \"db_url\", \"" << url << "\")\n"
      << "modparam(\"pua\", \"db_mode\", 0)\n"
      << "modparam(\"pua\", \"outbound_proxy\", \"sip:" << o.host << ":" << p << "\")\n"
      << "modparam(\"pua_dialoginfo\", \"caller_confirmed\", 1)\n"
      << "modparam(\"dialog\", \"dlg_match_mode\", 1)\n";
    // The refused user is tested before the general SUBSCRIBE branch, which would otherwise take
    // the request. For calls, dlg_manage runs before anything is relayed. A first request is
    // record-routed; a later one with a Route goes straight to RELAY, and one without falls
    // through to the location lookup like a first one. RELAY ends with exit, so nothing after a
    // call to it runs, while NOBODY may return and let the request go on to RELAY.
    c << R"(
request_route {
	if (!mf_process_maxfwd_header("10")) {
		sl_send_reply("483", "Too Many Hops");
		exit;
	}
	if (is_method("OPTIONS") && uri == myself && $rU == $null) {
		sl_send_reply("200", "OK");
		exit;
	}
	if (is_method("REGISTER")) {
		if (!save("location")) {
			sl_reply_error();
		}
		exit;
	}
	if (is_method("SUBSCRIBE") && $rU == "refused") {
		sl_send_reply("403", "Forbidden");
		exit;
	}
	if (is_method("PUBLISH|SUBSCRIBE")) {
		if (!t_newtran()) {
			sl_reply_error();
			exit;
		}
		if (is_method("PUBLISH")) {
			handle_publish();
		} else {
			handle_subscribe();
		}
		t_release();
		exit;
	}
	if (is_method("CANCEL")) {
		if (t_check_trans()) {
			t_relay();
		}
		exit;
	}
	if (is_method("INVITE|ACK|BYE")) {
		# The dialog module learns of every request of a call here: sipp's
		# in-dialog requests come without a Route, with the AOR as URI.
		dlg_manage();
		if (!has_totag()) {
			record_route();
		} else if (loose_route()) {
			route(RELAY);
		}
		if (!lookup("location")) {
			route(NOBODY);
		}
		route(RELAY);
	}
	if (is_method("MESSAGE")) {
		if (!lookup("location")) {
			sl_send_reply("404", "Not Found");
			exit;
		}
		t_relay();
		exit;
	}
	sl_send_reply("404", "Not Found");
}

route[RELAY] {
	if (is_method("ACK") && !t_check_trans()) {
		forward();
		exit;
	}
	t_relay();
	exit;
}
)";
    if (o.presenceCallee != 0)
        c << "\nroute[NOBODY] {\n\t$du = \"sip:" << o.host << ":" << o.presenceCallee << "\";\n}\n";
    else
        c << "\nroute[NOBODY] {\n\tif (!is_method(\"ACK\")) {\n\t\tsl_send_reply(\"404\", \"Not Found\");\n\t}\n\texit;\n}\n";
    return c.str();
}

void Kamailio::start(milliseconds readyTimeout)
{
    if (process_ && process_->running())
        throw std::logic_error("kamailio is already running");
    if (!binary())
        throw std::runtime_error(kMissing);
    ChildProcess::Options po;
    const std::filesystem::path run = dir_ / "run";
    // -DD keeps the main process in the foreground as the direct child while workers still fork;
    // -E logs to stderr, which log() returns, and the -Y, -P and -w paths keep runtime files
    // inside the test folder.
    po.args = { "kamailio", "-f", configPath().string(), "-DD", "-E", "-Y", run.string(), "-P",
        (run / "kamailio.pid").string(), "-w", dir_.path(), "-m", "32", "-M", "8" };
    po.logDir = dir_.path();
    po.name = "kamailio-" + std::to_string(++runs_);
    process_.reset();
    process_ = std::make_unique<ChildProcess>(std::move(po));

    // ready() runs at least once, and a round can take 100 ms for the probe plus the 10 ms pause,
    // so the wait may pass readyTimeout slightly. A failed start ends the process but keeps
    // process_, so log() still works.
    const auto deadline = Clock::now() + readyTimeout;
    while (!ready()) {
        if (!process_->running() || Clock::now() >= deadline) {
            // Worked out before terminate(), after which the process would no longer count as
            // running and a timeout would look like an exit.
            std::string why = process_->running() ? "did not answer in time" : process_->status()->describe();
            process_->terminate();
            throw std::runtime_error("kamailio on " + hostPort(options_.host, options_.port) + " " + why
                + "; log:\n" + log());
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// TCP and TLS are judged by listening sockets alone, without a request. The UDP probe comes last
// because it may wait up to 100 ms; pings_ is not reset between runs, so probe tags stay distinct
// over a restart.
bool Kamailio::ready()
{
    if (options_.tcp && !groupListensOn(process_->pid(), Protocol::Tcp, options_.port))
        return false;
    if (options_.tlsPort != 0 && !groupListensOn(process_->pid(), Protocol::Tcp, options_.tlsPort))
        return false;
    if (!options_.udp)
        return true;
    return optionsPing(options_.host, options_.port, milliseconds(100), ++pings_);
}

void Kamailio::stop()
{
    // The object stays, so log() can still return the output of the ended run.
    if (process_)
        process_->terminate();
}

bool Kamailio::running()
{
    return process_ && process_->running();
}

std::string Kamailio::log() const
{
    return process_ ? process_->stderrText() : std::string();
}

} // namespace orvane::testsupport
