/*
 * Runs the module behind the host's exported calls: it builds the parts, passes calls on to them
 * under one mutex, and takes them down again. Calls that need a running module go through
 * lockedFrame or textQueryFrame, which lock, test the state and return the work's status code.
 * Events go the other way: they are posted to the callback thread, whose bookkeeping steps take
 * the same mutex before they touch the registry or the call operations. A start builds parts in
 * order of dependency; tearDown undoes them and gives up the mutex only while it joins the
 * callback thread. The flags started, stopping and shuttingDown keep these paths apart.
 */
#include "OrvaneModule.h"

#include "AccountOperations.h"
#include "CallGuard.h"
#include "ModuleRegistry.h"
#include "NetMonitorLinux.h"
#include "OrvaneConvMgr.h"
#include "OrvaneUserAgent.h"
#include "logging/CrashDumpWriter.h"
#include "logging/HomeFolder.h"
#include "logging/Logger.h"
#include "platform/LibraryThread.h"
#include "recon/LibWebRTCMediaStackAdapter.hxx"
#include "recon/UserAgentMasterProfile.hxx"
#include "resip/rutil/Socket.hxx"
#include "resip/stack/HeaderTypes.hxx"
#include "resip/stack/MethodTypes.hxx"
#include "resip/stack/Mime.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/Token.hxx"

#include <new>

namespace Orvane {

namespace {

// Typed as int32_t so that a lambda returning two of these, as in deviceCountFrame, deduces a
// single return type. Lambdas that return a raw ORVN_ code beside them state their return type
// instead.
constexpr int32_t kOk = ORVN_OK;
constexpr int32_t kAlreadyInitialized = ORVN_ERR_ALREADY_INITIALIZED;
constexpr int32_t kNotInitialized = ORVN_ERR_NOT_INITIALIZED;
constexpr int32_t kInitializeFailure = ORVN_ERR_INITIALIZE_FAILURE;
constexpr int32_t kObjectNull = ORVN_ERR_OBJECT_NULL;
constexpr int32_t kArgumentNull = ORVN_ERR_ARGUMENT_NULL;
constexpr int32_t kNotImplemented = ORVN_ERR_NOT_IMPLEMENTED;
constexpr int32_t kCallNotFound = ORVN_ERR_CALL_NOT_FOUND;
constexpr int32_t kSameCall = ORVN_ERR_TRANSFER_SAME_CALL;

constexpr const char* kBuildStamp = "20251205_1315";
// Returned by versionCode without the mutex, so it can be asked before a start and during a stop.
constexpr int32_t kVersionCode = 4;

// One probe for the whole process, null when none is set. It has its value before dynamic
// initialisation runs, so no order of static objects matters. lockedFrame and callbackSet call it
// with the mutex held; textQueryFrame does not.
constinit std::atomic<OrvaneModule::FrameProbe> frameProbe{nullptr};

} // namespace

// Starts nothing: the parts and the threads come with startParts.
OrvaneModule::OrvaneModule() = default;

// Also reached on the callback thread, when a host calls exit() from a
// callback: the stop then runs without joining that thread.
OrvaneModule::~OrvaneModule()
{
    // Set before stop() waits for the mutex, so that a bookkeeping step which gets the mutex first
    // already drops its work.
    shuttingDown = true;
    // Returns early, without tearDown, when no start is up. The call below covers that case; after
    // a full tearDown it is a second stop of the same callback thread.
    stop();
    stopCallbackThread();
}

// The release store pairs with the acquire loads in the frames: what the caller wrote before
// setting the probe is visible when the probe runs. Null switches it off.
void OrvaneModule::setFrameProbe(FrameProbe probe) noexcept
{
    frameProbe.store(probe, std::memory_order_release);
}

// Runs work under the module mutex and returns its code. Work may use the parts without testing
// them, because the running check comes first. The mutex is not recursive, so work must not call a
// method that locks it again, such as isInitialized(). Arguments tested before this frame are
// refused on a stopped module too; arguments tested inside work are reached only on a running one.
template <class Work>
int32_t OrvaneModule::lockedFrame(const char* where, Work&& work) noexcept
{
    return guarded<int32_t>(where, kObjectNull, [&]() -> int32_t {
        std::lock_guard<std::mutex> lock(mutex);
        // Called with the mutex held and ahead of the running check, so it also runs for calls on
        // a stopped module.
        if (FrameProbe probe = frameProbe.load(std::memory_order_acquire))
            probe();
        if (!initialized())
            return kNotInitialized;
        return work();
    });
}

// The frame for an export without work of its own: a stopped module still answers kNotInitialized,
// a running one kNotImplemented.
int32_t OrvaneModule::lockedFrame(const char* where) noexcept
{
    return lockedFrame(where, [] { return kNotImplemented; });
}

// Like lockedFrame, but to the host a stopped module looks like an unknown call: kCallNotFound and
// a length of 0 instead of kNotInitialized.
template <class Work>
int32_t OrvaneModule::textQueryFrame(const char* where, uint32_t* length, Work&& work) noexcept
{
    // Tested before anything else because both the stopped path and the callers' lambdas
    // dereference it.
    if (!length)
        return kArgumentNull;
    return guarded<int32_t>(where, kObjectNull, [&]() -> int32_t {
        std::lock_guard<std::mutex> lock(mutex);
        if (!initialized()) {
            *length = 0; // no registry, so no call
            return kCallNotFound;
        }
        return work();
    });
}

// The device operations test for the conversation manager, which exists
// exactly while the module is initialised; their pointers come after it.
int32_t OrvaneModule::deviceCountFrame(const char* where, int32_t* count, bool playout) noexcept
{
    return lockedFrame(where, [&] {
        // Inside the frame, so a null count on a stopped module gives kNotInitialized;
        // accGetRegState, which tests its pointer first, would give kArgumentNull.
        if (!count)
            return kArgumentNull;
        // A missing devices object counts as no devices: the host gets 0 and kOk, not an error.
        const auto& devices = mediaAdapter().audioDevices();
        *count = !devices ? 0 : playout ? devices->PlayoutDevices() : devices->RecordingDevices();
        return kOk;
    });
}

// Call it with the mutex held on a running module only: neither the manager nor the adapter is
// tested. The cast is unchecked as well, so it depends on startParts installing this adapter type.
recon::LibWebRTCMediaStackAdapter& OrvaneModule::mediaAdapter()
{
    // Start made exactly this adapter before it declared the module started.
    return static_cast<recon::LibWebRTCMediaStackAdapter&>(*convManager->getMediaStackAdapter());
}

// ---- Life cycle and small queries -------------------------------------------

int32_t OrvaneModule::initialize(IniData* settings) noexcept
{
    if (!settings)
        return kArgumentNull;
    std::unique_ptr<IniData> record(settings); // freed on every path
    // The callback thread belongs to a start that is still up or being
    // stopped; waiting for that stop here would wait for ourselves.
    if (onCallbackThread())
        return kAlreadyInitialized;
    return guarded<int32_t>("OrvaneModule::initialize", kInitializeFailure, [&]() -> int32_t {
        // A unique_lock, since both the wait below and tearDown let go of the mutex and take it
        // again.
        std::unique_lock<std::mutex> lock(mutex);
        // A stop that has let go of the mutex to join the callback thread
        // still has parts to delete; they must not be this start's.
        stopped.wait(lock, [&] { return !stopping; });
        // Tested after the wait, because another thread may have completed its own start while
        // this one was waiting.
        if (initialized())
            return kAlreadyInitialized;
        bool ok = false;
        // Caught here because tearDown needs the lock, which is gone once the exception leaves
        // this lambda. The rethrow then hands the exception to guarded.
        try {
            ok = startParts(*record);
        } catch (...) {
            tearDown(lock);
            throw;
        }
        if (!ok) {
            // Logged before tearDown, which stops the log.
            ORVN_LOG(LogLevel::Error, "OrvaneModule::initialize failed");
            tearDown(lock);
            return kInitializeFailure;
        }
        // Set last, with the mutex held since before the first part was made, so no host call can
        // find a half-built module. tearDown clears it before it lets go of the mutex.
        started = true;
        return kOk;
    });
}

// Builds the parts in an order in which each finds those it refers to. The caller holds the mutex.
// On false or an exception the parts made so far are left in place, and initialize hands them to
// tearDown.
bool OrvaneModule::startParts(IniData& settings)
{
    // First, because the account and call operations made further down keep working on this
    // registry.
    registry = std::make_unique<ModuleRegistry>();

    // Brand without blanks, log file name, home folder when it can be had.
    LogPlacement placement = resolveLogPlacement(settings.homeFolder, settings.brandName);
    // The resolved values go back into the settings before these are copied, so everything that
    // reads iniData later sees the brand, file name and folder really used.
    settings.brandName = placement.brandName;
    settings.logFileName = placement.logFileName;
    settings.homeFolder = placement.homeFolder;
    // The module keeps its own copy because the host's record is freed when initialize returns.
    // tearDown leaves this copy alone, which lets homeFolder() answer after a stop; the next start
    // replaces it here.
    iniData = std::make_unique<IniData>(settings);
    const IniData& ini = *iniData;

    const int fileLevel = normaliseLogLevel(ini.logLevelFile);
    const int debuggerLevel = normaliseLogLevel(ini.logLevelIde);
    // Folder and file name are simply joined, no separator is added: a folder that is not empty
    // has to end with one.
    initLog(ini.homeFolder + ini.logFileName, ini.brandName, fileLevel, debuggerLevel);
    // Worked out from the raw settings, not from the normalised levels above. The same value goes
    // to the media engine below.
    const int stackLevel = stackLogLevelFor(ini.logLevelFile, ini.logLevelIde);
    stackLogLevel = stackLevel;
    // From here on stack lines go to our log; tearDown takes the callback away again before it
    // stops that log.
    setStackLogCallback(&Orvane::writeLog);

    ORVN_LOG(LogLevel::Info, "homeFolder: " << ini.homeFolder);
    // Often the first request for the version text, and then the one that puts the brand into it:
    // versionFor keeps the first text it makes. If the host asked version() before the start, the
    // brand no longer gets in.
    ORVN_LOG(LogLevel::Error, "version: " << versionFor(ini.brandName));
    if (!ini.tlsVerifyServer)
        ORVN_LOG(LogLevel::Warning, "TLS server verification is off");

    // Nothing to start on Linux; a failure is a failed start, never the end
    // of the host process.
    if (!resip::initNetwork()) {
        ORVN_LOG(LogLevel::Error, "network start failed");
        return false;
    }

    // The monitor is only made here and starts at the end of this function, when the callback
    // thread is there to take its reports. The callable takes no mutex, so tearDown can stop the
    // monitor while holding it.
    netMonitor = std::make_unique<NetMonitorLinux>([this](NetMonitorData report) {
        callbackThread.post(orvn_rtc::Location("Orvane::NetMonitorLinux::reportChange", __FILE__),
                            CallbackMsgId::netMonitor, std::move(report));
    });

    masterProfile = std::make_shared<recon::UserAgentMasterProfile>();
    // Filled in before the user agent is constructed with it.
    configureMasterProfile(*masterProfile, ini);

    // Made before the adapter, which wants a pointer to its manager.
    convManager = std::make_unique<OrvaneConvMgr>(*this, ini.useExternalRinger != 0);
    auto adapter = std::make_unique<recon::LibWebRTCMediaStackAdapter>(convManager.get());
    // Refers to the adapter itself, not to the unique_ptr, so it stays usable after the move on
    // the next line.
    recon::LibWebRTCMediaStackAdapter& media = *adapter;
    convManager->setMediaStackAdapter(std::move(adapter));
    // The settings hold the library context as an integer; the step through uintptr_t brings it to
    // pointer width before it becomes a pointer.
    if (!media.init(reinterpret_cast<void*>(static_cast<uintptr_t>(ini.engineLibraryContext)),
                    static_cast<uint32_t>(ini.engineFactoryWord1), static_cast<uint32_t>(ini.engineFactoryWord2),
                    static_cast<uint32_t>(ini.engineFactoryWord3), stackLevel, ini.recordStereo != 0,
                    ini.aes128Sha32Enabled != 0, ini.vuMeterEnabled != 0)) {
        ORVN_LOG(LogLevel::Error, "media engine did not start");
        // There is no user agent and no SIP thread yet at this point, which is one reason why
        // tearDown tests both.
        return false;
    }
    if (const auto& devices = media.audioDevices()) {
        // The callable holds a plain pointer and does not keep the manager alive, so the manager
        // has to drop the callable before it goes.
        OrvaneConvMgr* manager = convManager.get();
        devices->SetDeviceChangeCallback([manager] { manager->onAudioDevicesChanged(); });
    }

    // Gets a raw pointer to the manager, so tearDown must delete the user agent before the
    // manager.
    userAgent = std::make_unique<OrvaneUserAgent>(callbackThread, convManager.get(), masterProfile,
                                                  ini.unregOnDestroy != 0);
    // A static setting, shared by the whole process. It is made before the stack thread starts, so
    // that thread does not run with the value of an earlier start.
    recon::UserAgent::setTlsVerifyServer(ini.tlsVerifyServer != 0);
    userAgent->startStackThread();
    // Kept apart from sipThread: if a step between here and the creation of that thread throws,
    // tearDown still stops the stack thread but skips the shutdown and join that need the SIP
    // thread.
    stackThreadStarted = true;
    // Asked with the module mutex held, while the monitor exists.
    Connectivity connectivity;
    // Without a monitor IPv4 counts as available and, on the next line, IPv6 as not. Both
    // callables read netMonitor when asked, so the account operations must go before the monitor
    // does.
    connectivity.ipv4Internet = [this] { return !netMonitor || netMonitor->ipv4Internet(); };
    connectivity.ipv6Internet = [this] { return netMonitor && netMonitor->ipv6Internet(); };
    // Both operation objects are given the parts by reference and own none of them; that sets the
    // order of deletion in tearDown.
    accountOps = std::make_unique<AccountOperations>(*registry, *userAgent, *iniData, std::move(connectivity));
    callOps = std::make_unique<CallOperations>(*registry, *convManager, *iniData);

    // Started only now because its loop uses userAgent without a test. It never takes the module
    // mutex, and it must not: tearDown joins it with the mutex held.
    sipThread = std::thread([this] { dumProcessingThread(); });

    // The last tearDown left this set, and bookkeeping would go on dropping every event. It is
    // cleared before the callback thread can run its first step.
    shuttingDown = false;
    if (!startCallbackThread(ini.copyStrings != 0)) {
        ORVN_LOG(LogLevel::Error, "callback thread did not start");
        return false;
    }

    // After the callback thread, so the first report finds a thread to handle it.
    startNetworkMonitor();
    // The last step, so a start that fails earlier never installs the handler; tearDown calls
    // removeCrashHandler in that case all the same.
    installCrashHandler(ini.dmpOnUnhandledExc != 0, ini.homeFolder);
    return true;
}

// Each list is cleared before it is filled, so the profile offers exactly the entries named here
// and none of the library's defaults.
void OrvaneModule::configureMasterProfile(recon::UserAgentMasterProfile& profile, const IniData& settings)
{
    // In seconds, so one hour.
    profile.setDefaultRegistrationTime(3600);
    profile.statisticsManagerEnabled() = false;
    // With these three checks off the dialog layer does not refuse a request because its
    // Content-Type, Content-Language or Accept header falls outside the lists below.
    profile.validateContentEnabled() = false;
    profile.validateContentLanguageEnabled() = false;
    profile.validateAcceptEnabled() = false;

    profile.clearSupportedLanguages();
    profile.addSupportedLanguage(resip::Token("en"));

    profile.clearSupportedMimeTypes();
    const resip::Mime offerTypes[] = {{"application", "sdp"},
                                      {"multipart", "mixed"},
                                      {"multipart", "signed"},
                                      {"multipart", "alternative"}};
    // Four methods with four types each, so 16 entries. The multipart types let an SDP body arrive
    // wrapped together with other parts.
    for (const resip::MethodTypes method : {resip::INVITE, resip::OPTIONS, resip::PRACK, resip::UPDATE})
        for (const resip::Mime& mime : offerTypes)
            profile.addSupportedMimeType(method, mime);
    // A sipfrag body is how a NOTIFY reports the progress of a REFER, that is, of a call transfer.
    profile.addSupportedMimeType(resip::NOTIFY, resip::Mime("message", "sipfrag"));
    profile.addSupportedMimeType(resip::MESSAGE, resip::Mime("text", "plain"));
    profile.addSupportedMimeType(resip::MESSAGE, resip::Mime("application", "im-iscomposing+xml"));
    profile.addSupportedMimeType(resip::SUBSCRIBE, resip::Mime("application", "simple-message-summary"));
    profile.addSupportedMimeType(resip::SUBSCRIBE, resip::Mime("application", "pidf+xml"));

    // Exactly the twelve methods below remain. This is the list the Allow header announces, so a
    // method left out here is not offered to the other side.
    profile.clearSupportedMethods();
    for (const resip::MethodTypes method :
         {resip::INVITE, resip::ACK, resip::CANCEL, resip::OPTIONS, resip::BYE, resip::REFER, resip::NOTIFY,
          resip::SUBSCRIBE, resip::UPDATE, resip::PRACK, resip::INFO, resip::MESSAGE})
        profile.addSupportedMethod(method);

    profile.clearSupportedOptionTags();
    for (const char* tag : {"replaces", "timer", "norefersub", "answermode", "tdialog"})
        profile.addSupportedOptionTag(resip::Token(tag));

    profile.setUacReliableProvisionalMode(2);

    profile.clearSupportedSchemes();
    profile.addSupportedScheme("sip");
    profile.addSupportedScheme("sips");

    profile.clearAdvertisedCapabilities();
    // Allow carries the method list and Supported the option tags set above, so these two lines
    // publish what those lists contain.
    profile.addAdvertisedCapability(resip::Headers::Allow);
    profile.addAdvertisedCapability(resip::Headers::Supported);

    profile.setMethodsParamEnabled(false);
    // The same formatting as in switchDnsServers, so the stack gets its server list in one form at
    // the start and after a network change.
    profile.dnsServers = resip::Data(NetMonitor::formatDnsServers(settings.dnsServers));
    profile.dnsSrvEnabled = settings.useDnsSrv != 0;
}

// The body of sipThread. It has to keep processing after tearDown has called shutdown(), because
// the shutdown is finished by this very loop; only then does isShutDown() end it and the join
// return.
void OrvaneModule::dumProcessingThread()
{
    prepareLibraryThread("orvn-sip");
    ORVN_LOG(LogLevel::Info, "Enter dumProcessingThread");
    while (!userAgent->isShutDown())
        userAgent->process(100);
    ORVN_LOG(LogLevel::Info, "Exit dumProcessingThread");
}

void OrvaneModule::startNetworkMonitor()
{
    if (netMonitor)
        netMonitor->start();
}

// The host's stop, refused on the callback thread. A second call finds no running start and
// returns kNotInitialized.
int32_t OrvaneModule::unInitialize() noexcept
{
    // It would join the thread that runs it.
    if (onCallbackThread()) {
        ORVN_LOG(LogLevel::Error, "Module_UnInitialize called from a host callback: refused");
        return kInitializeFailure;
    }
    shuttingDown = true; // before the mutex: the callback thread drops events from here on
    return stop();
}

// Shared by unInitialize and the destructor. A caller that gets the mutex while another stop is
// joining the callback thread finds started already false and returns kNotInitialized, so the
// parts are not taken down twice.
int32_t OrvaneModule::stop() noexcept
{
    return guarded<int32_t>("OrvaneModule::unInitialize", kInitializeFailure, [&]() -> int32_t {
        std::unique_lock<std::mutex> lock(mutex);
        if (!initialized())
            return kNotInitialized;
        ORVN_LOG(LogLevel::Info, "Uninitializing...");
        tearDown(lock);
        return kOk;
    });
}

// Takes down a complete or a half-built start, hence the tests before each step. The caller holds
// the lock and has it again on return, but not throughout. Threads that produce events stop first,
// then the callback thread that consumes them, then the objects go. The two guarded sections keep
// an exception in the first from skipping the join and the deletions.
void OrvaneModule::tearDown(std::unique_lock<std::mutex>& lock) noexcept
{
    // Needed for a failed start, which comes here without passing through unInitialize.
    shuttingDown = true;
    guardedVoid("OrvaneModule::tearDown", [&] {
        if (userAgent) {
            if (sipThread.joinable()) {
                // Only asks for the shutdown. The loop in dumProcessingThread carries it out, so
                // this is done only while that thread exists, and the join waits for the end.
                userAgent->shutdown();
                sipThread.join();
            }
            if (stackThreadStarted)
                userAgent->stopStackThread();
            // Reset so that a later start that fails early does not stop a stack thread it never
            // started.
            stackThreadStarted = false;
        }
        // Its thread posts to the callback thread, which goes next.
        if (netMonitor)
            netMonitor->stop();
    });
    // The callback thread may be waiting for the mutex in a bookkeeping step
    // or be inside a host callback that calls an export: join it without
    // the mutex. Until the rest is gone a new start waits.
    started = false;
    // Makes initialize wait while the mutex is free. Other exports may get in meanwhile; they find
    // the module not started.
    stopping = true;
    lock.unlock();
    stopCallbackThread();
    lock.lock();
    guardedVoid("OrvaneModule::tearDown", [&] {
        // The operations go first because they refer to the registry, the user agent, the manager
        // and the settings. The account operations must also precede the monitor their
        // connectivity callables read, and the user agent must precede the manager it points to.
        // iniData and the callback handler stay until the next start replaces them.
        callOps.reset();
        accountOps.reset();
        netMonitor.reset();
        userAgent.reset();
        convManager.reset(); // shuts the media engine down
        masterProfile.reset();
        registry.reset();
        removeCrashHandler();
        ORVN_LOG(LogLevel::Info, "Module unInitialized");
        // Cut off before the log it writes to is stopped.
        setStackLogCallback(nullptr);
        stopLog();
    });
    // Outside the guarded section, so an exception while deleting cannot leave a waiting start
    // blocked for good. The mutex is held again here; the waiter goes on once the caller releases
    // it.
    stopping = false;
    stopped.notify_all();
}

uint8_t OrvaneModule::isInitialized() noexcept
{
    return guarded<uint8_t>("OrvaneModule::isInitialized", 0, [&]() -> uint8_t {
        std::lock_guard<std::mutex> lock(mutex);
        return initialized() ? 1 : 0;
    });
}

// The folder of the last start, kept after a stop; empty before any start.
const char* OrvaneModule::homeFolder() noexcept
{
    // The pointer leads into iniData and is good until the next start replaces that object; a host
    // that needs the text longer must copy it.
    return guarded<const char*>("OrvaneModule::homeFolder", "", [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return iniData ? iniData->homeFolder.c_str() : "";
    });
}

const char* OrvaneModule::version() noexcept
{
    // An empty brand gives the default name, but only if this is the first request; otherwise the
    // text already made comes back, brand included.
    return versionFor(std::string());
}

// The first caller's brand fixes the text for the life of the process, and later brands are
// ignored. It takes no module mutex, because startParts calls it while holding that mutex.
const char* OrvaneModule::versionFor(const std::string& brand) noexcept
{
    // Built in static storage and never destroyed: a host may keep the text
    // and read it from its own exit handlers, after our static destructors.
    alignas(std::string) static unsigned char storage[sizeof(std::string)];
    static const std::string* text = nullptr;
    // If building the text throws, call_once leaves the flag unset and the next call tries again;
    // this one returns the empty string.
    static std::once_flag filled;
    return guarded<const char*>("OrvaneModule::version", "", [&] {
        std::call_once(filled, [&] {
            // With an empty brand the text is "orvane", a blank, the version, " from " and the
            // build stamp. ORVN_VERSION has to be a string literal, since it is joined to its
            // neighbours by the compiler.
            std::string made =
                (brand.empty() ? std::string("orvane") : brand) + " " ORVN_VERSION " from " + kBuildStamp;
            // Placement new into the static bytes registers no destructor, which is what keeps the
            // text readable during process exit.
            text = ::new (static_cast<void*>(storage)) std::string(std::move(made));
        });
        return text->c_str();
    });
}

int32_t OrvaneModule::versionCode() noexcept
{
    return kVersionCode;
}

uint8_t OrvaneModule::zipLogFile() noexcept
{
    return guarded<uint8_t>("OrvaneModule::zipLogFile", 0, [&]() -> uint8_t {
        std::lock_guard<std::mutex> lock(mutex);
        // Needs the settings copy and the registry of a running module; the
        // archive itself is made by the media engine.
        return 0;
    });
}

void OrvaneModule::reserved1() noexcept {}

int32_t OrvaneModule::reserved2() noexcept
{
    return 0;
}

void OrvaneModule::reserved3() noexcept {}
void OrvaneModule::reserved4() noexcept {}

void OrvaneModule::writeLog(const char* text) noexcept
{
    // Null is ignored. Neither this test nor the logging takes the module mutex, so the call also
    // works before a start.
    if (!text)
        return;
    guardedVoid("OrvaneModule::writeLog", [&] { ORVN_LOG(LogLevel::Info, text); });
}

// Copies are handed out only when the copy-strings switch is on, which no
// host can set yet; otherwise there is never anything to release. Not under
// the module mutex: a host may call it from a callback.
void OrvaneModule::freeHostString(const char* text) noexcept
{
    // Read without the mutex, which is why it is atomic. startCallbackThread sets it from the same
    // switch it gives the handler that makes the copies.
    if (hostStringsCopied.load())
        CallbackMsgHandler::releaseHostCopy(text);
}

// ---- Accounts ---------------------------------------------------------------

int32_t OrvaneModule::accAdd(AccData* account, uint32_t* accId) noexcept
{
    // Owned before any test, so the host's record is freed on each error return too, including the
    // one for a stopped module. The other calls that take a data record follow the same pattern.
    std::unique_ptr<AccData> record(account);
    if (!record || !accId)
        return kArgumentNull;
    return lockedFrame("OrvaneModule::accAdd", [&] { return accountOps->add(std::move(record), *accId); });
}

int32_t OrvaneModule::accUpdate(AccData* account, uint32_t accId) noexcept
{
    std::unique_ptr<AccData> record(account);
    // An account id of 0 is refused with the same code as a null record.
    if (!record || accId == 0)
        return kArgumentNull;
    return lockedFrame("OrvaneModule::accUpdate", [&] { return accountOps->update(std::move(record), accId); });
}

int32_t OrvaneModule::accGetRegState(uint32_t accId, uint8_t* regState) noexcept
{
    if (!regState)
        return kArgumentNull;
    return lockedFrame("OrvaneModule::accGetRegState", [&] { return accountOps->getRegState(accId, *regState); });
}

int32_t OrvaneModule::accRegister(uint32_t accId, uint32_t expireSeconds) noexcept
{
    return lockedFrame("OrvaneModule::accRegister",
                       [&] { return accountOps->registerAccount(accId, expireSeconds); });
}

int32_t OrvaneModule::accUnRegister(uint32_t accId) noexcept
{
    return lockedFrame("OrvaneModule::accUnRegister", [&] { return accountOps->unRegister(accId); });
}

int32_t OrvaneModule::accDelete(uint32_t accId) noexcept
{
    return lockedFrame("OrvaneModule::accDelete", [&] { return accountOps->remove(accId); });
}

// ---- Calls ------------------------------------------------------------------

int32_t OrvaneModule::invite(DestData* destination, uint32_t* callId) noexcept
{
    std::unique_ptr<DestData> record(destination);
    // Neither the record nor callId is tested here: on a running module both go on to the call
    // operations as they came.
    return lockedFrame("OrvaneModule::invite", [&] { return callOps->invite(std::move(record), callId); });
}

int32_t OrvaneModule::reject(uint32_t callId, uint16_t statusCode) noexcept
{
    return lockedFrame("OrvaneModule::reject", [&] { return callOps->reject(callId, statusCode); });
}

int32_t OrvaneModule::accept(uint32_t callId, uint8_t withVideo) noexcept
{
    // Host flags are bytes and any value but 0 means yes; the other calls with such flags convert
    // them the same way.
    return lockedFrame("OrvaneModule::accept", [&] { return callOps->accept(callId, withVideo != 0); });
}

int32_t OrvaneModule::hold(uint32_t callId) noexcept
{
    return lockedFrame("OrvaneModule::hold", [&] { return callOps->hold(callId); });
}

int32_t OrvaneModule::getHoldState(uint32_t callId, uint8_t* holdState) noexcept
{
    if (!holdState)
        return kArgumentNull;
    return lockedFrame("OrvaneModule::getHoldState", [&] { return callOps->getHoldState(callId, *holdState); });
}

int32_t OrvaneModule::getVideoState(uint32_t callId, uint8_t* hasVideo) noexcept
{
    if (!hasVideo)
        return kArgumentNull;
    return lockedFrame("OrvaneModule::getVideoState", [&] { return callOps->getVideoState(callId, *hasVideo); });
}

int32_t OrvaneModule::muteMic(uint32_t callId, uint8_t mute) noexcept
{
    // The last argument picks the device: true for the microphone here, false for the camera in
    // muteCam.
    return lockedFrame("OrvaneModule::muteMic", [&] { return callOps->mute(callId, mute != 0, true); });
}

int32_t OrvaneModule::muteCam(uint32_t callId, uint8_t mute) noexcept
{
    return lockedFrame("OrvaneModule::muteCam", [&] { return callOps->mute(callId, mute != 0, false); });
}

int32_t OrvaneModule::sendDtmf(uint32_t callId, const char* digits, uint16_t durationMs, uint16_t gapMs,
                               uint8_t method) noexcept
{
    return lockedFrame("OrvaneModule::sendDtmf",
                       [&] { return callOps->sendDtmf(callId, digits, durationMs, gapMs, method); });
}

int32_t OrvaneModule::playFile(uint32_t callId, const char* mp3Path, uint8_t loop, uint32_t* playerId) noexcept
{
    return lockedFrame("OrvaneModule::playFile",
                       [&] { return callOps->playFile(callId, mp3Path, loop != 0, playerId); });
}

int32_t OrvaneModule::stopPlayFile(uint32_t playerId) noexcept
{
    return lockedFrame("OrvaneModule::stopPlayFile", [&] { return callOps->stopPlayFile(playerId); });
}

int32_t OrvaneModule::recordFile(uint32_t callId, const char* mp3Path) noexcept
{
    return lockedFrame("OrvaneModule::recordFile", [&] { return callOps->recordFile(callId, mp3Path); });
}

int32_t OrvaneModule::stopRecordFile(uint32_t callId) noexcept
{
    return lockedFrame("OrvaneModule::stopRecordFile", [&] { return callOps->stopRecordFile(callId); });
}

int32_t OrvaneModule::transferBlind(uint32_t callId, const char* extension) noexcept
{
    // Tested before the frame, so a null extension is refused with kArgumentNull on a stopped
    // module as well.
    if (!extension)
        return kArgumentNull;
    return lockedFrame("OrvaneModule::transferBlind", [&] { return callOps->transferBlind(callId, extension); });
}

int32_t OrvaneModule::transferAttended(uint32_t callId, uint32_t destCallId) noexcept
{
    // Needs no lock, as it only compares the arguments: 7 and 7 gives kSameCall even if no call 7
    // exists or the module is stopped.
    if (callId == destCallId)
        return kSameCall;
    return lockedFrame("OrvaneModule::transferAttended",
                       [&] { return callOps->transferAttended(callId, destCallId); });
}

int32_t OrvaneModule::setVideoRenderer(uint32_t callId, void* target, uint8_t window) noexcept
{
    return lockedFrame("OrvaneModule::setVideoRenderer",
                       [&] { return callOps->setVideoRenderer(callId, target, window != 0); });
}

int32_t OrvaneModule::acceptVideoUpgrade(uint32_t callId, uint8_t withVideo) noexcept
{
    return lockedFrame("OrvaneModule::acceptVideoUpgrade",
                       [&] { return callOps->acceptVideoUpgrade(callId, withVideo != 0); });
}

int32_t OrvaneModule::upgradeToVideo(uint32_t callId, uint8_t withVideo) noexcept
{
    return lockedFrame("OrvaneModule::upgradeToVideo",
                       [&] { return callOps->upgradeToVideo(callId, withVideo != 0); });
}

int32_t OrvaneModule::renegotiate(uint32_t callId) noexcept
{
    return lockedFrame("OrvaneModule::renegotiate", [&] { return callOps->renegotiate(callId); });
}

int32_t OrvaneModule::bye(uint32_t callId) noexcept
{
    return lockedFrame("OrvaneModule::bye", [&] { return callOps->byeUnlocked(callId); });
}

int32_t OrvaneModule::getSipHeader(uint32_t callId, const char* headerName, char* buffer, uint32_t* length) noexcept
{
    return textQueryFrame("OrvaneModule::getSipHeader", length,
                          [&] { return callOps->getSipHeader(callId, headerName, buffer, *length); });
}

int32_t OrvaneModule::getNonce(uint32_t callId, char* buffer, uint32_t* length) noexcept
{
    return textQueryFrame("OrvaneModule::getNonce", length,
                          [&] { return callOps->getNonce(callId, buffer, *length); });
}

int32_t OrvaneModule::getStats(uint32_t callId, char* buffer, uint32_t* length) noexcept
{
    return textQueryFrame("OrvaneModule::getStats", length,
                          [&] { return callOps->getStats(callId, buffer, *length); });
}

// Always 0: without a registry there is no ring tone to stop.
int32_t OrvaneModule::stopRingtone() noexcept
{
    return guarded<int32_t>("OrvaneModule::stopRingtone", kObjectNull, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // Not done through lockedFrame, which would answer kNotInitialized on a stopped module,
        // where this call reports success.
        if (initialized())
            callOps->stopRingtone();
        return kOk;
    });
}

int32_t OrvaneModule::switchToCall(uint32_t callId) noexcept
{
    return lockedFrame("OrvaneModule::switchToCall", [&] { return callOps->switchToCall(callId); });
}

int32_t OrvaneModule::makeConference() noexcept
{
    return lockedFrame("OrvaneModule::makeConference", [&] { return callOps->makeConference(); });
}

// ---- Subscriptions and messages ---------------------------------------------

int32_t OrvaneModule::subscriptionCreate(SubscrData* subscription, uint32_t* subscrId) noexcept
{
    std::unique_ptr<SubscrData> record(subscription);
    return lockedFrame("OrvaneModule::subscriptionCreate", [&]() -> int32_t {
        // Tested inside the frame, so on a stopped module kNotInitialized comes before
        // kArgumentNull.
        if (!record || !subscrId)
            return kArgumentNull;
        SubscrData& s = *record;
        resip::NameAddr target;
        // Has to come first: it is given s.destination, which the search for duplicates compares,
        // and target, which the new subscription is sent to. A result other than 0 ends the call
        // with that code.
        if (const int32_t rc = registry->buildDestination(s.extension, s.accountId, s.destination, target, true))
            return rc;
        ORVN_LOG(LogLevel::Info, "Trying to add subscription: " << s.extension << " accId:" << s.accountId);
        if (s.mimeSubtype.empty())
            return ORVN_ERR_SUBSCR_MIME_EMPTY;
        if (s.eventType.empty())
            return ORVN_ERR_SUBSCR_EVENT_EMPTY;
        // Account and destination alone decide what a duplicate is. A second subscription of
        // account 1 to the same destination is refused even with another event type or MIME
        // subtype, and the host gets the existing id along with the error.
        for (const auto& [id, existing] : registry->subscriptions)
            if (existing.accId == s.accountId && existing.destination == s.destination) {
                *subscrId = id;
                return ORVN_ERR_SUBSCR_EXISTS;
            }
        const uint32_t id = userAgent->createSubscription(target, s.accountId, resip::Data(s.eventType),
                                                          resip::Mime("application", resip::Data(s.mimeSubtype)),
                                                          s.expireTime);
        *subscrId = id;
        // Copied before s is handed to addSubscription, so the log line does not depend on what
        // that call leaves in s.destination.
        const std::string destination = s.destination;
        // The mutex has been held since the subscription was created, so applySubscriptionState
        // cannot handle a terminated report before the record is there to erase.
        registry->addSubscription(id, s);
        ORVN_LOG(LogLevel::Info, "Added subscription: " << destination << "/"
                                                         << s.mimeSubtype << " accId:" << s.accountId
                                                         << " id:" << id);
        return kOk;
    });
}

// The record stays until the terminated report removes it.
int32_t OrvaneModule::subscriptionDestroy(uint32_t subscrId) noexcept
{
    return lockedFrame("OrvaneModule::subscriptionDestroy", [&] {
        // An unknown id is no error: the host gets kOk, also for a subscription whose end has
        // already been applied.
        if (registry->subscriptions.count(subscrId))
            userAgent->destroySubscription(subscrId);
        return kOk;
    });
}

// kOk means the message was handed over for sending, not that it arrived; the outcome follows
// later as a message-sent-state event. msgId is written only once the destination and the body
// have passed their tests.
int32_t OrvaneModule::messageSend(MsgData* message, uint32_t* msgId) noexcept
{
    std::unique_ptr<MsgData> record(message);
    return lockedFrame("OrvaneModule::messageSend", [&]() -> int32_t {
        if (!record || !msgId)
            return kArgumentNull;
        MsgData& m = *record;
        resip::NameAddr target;
        if (const int32_t rc = registry->buildDestination(m.extension, m.accountId, m.destination, target, true))
            return rc;
        // After the destination test, so a message with both a bad destination and an empty body
        // reports the destination.
        if (m.body.empty())
            return ORVN_ERR_MESSAGE_EMPTY;
        ORVN_LOG(LogLevel::Info, "Trying to send message to: " << m.extension << " from accId:" << m.accountId);
        // The host's record has no header map, so no extra headers go out.
        *msgId = convManager->createPagerMessage(target, m.accountId, resip::Data(m.body), {});
        ORVN_LOG(LogLevel::Info, "Message added to send queue with id:" << *msgId);
        return kOk;
    });
}

// ---- Devices ----------------------------------------------------------------

int32_t OrvaneModule::getPlayoutDevices(int32_t* count) noexcept
{
    return deviceCountFrame("OrvaneModule::getPlayoutDevices", count, true);
}

int32_t OrvaneModule::getRecordingDevices(int32_t* count) noexcept
{
    return deviceCountFrame("OrvaneModule::getRecordingDevices", count, false);
}

int32_t OrvaneModule::getVideoDevices(int32_t* count) noexcept
{
    return lockedFrame("OrvaneModule::getVideoDevices", [&] {
        if (!count)
            return kArgumentNull;
        // As with the audio devices, a missing object gives a count of 0 and kOk.
        const auto& devices = mediaAdapter().videoDevices();
        *count = devices ? static_cast<int32_t>(devices->DeviceCount()) : 0;
        return kOk;
    });
}

int32_t OrvaneModule::getPlayoutDevice(uint16_t index, char* name, uint32_t nameSize, char* id,
                                       uint32_t idSize) noexcept
{
    // The first argument selects playout devices, false selects recording ones. The buffers are
    // tested in getDeviceNameByIndex.
    return lockedFrame("OrvaneModule::getPlayoutDevice",
                       [&] { return convManager->getDeviceNameByIndex(true, index, name, nameSize, id, idSize); });
}

int32_t OrvaneModule::getRecordingDevice(uint16_t index, char* name, uint32_t nameSize, char* id,
                                         uint32_t idSize) noexcept
{
    return lockedFrame("OrvaneModule::getRecordingDevice",
                       [&] { return convManager->getDeviceNameByIndex(false, index, name, nameSize, id, idSize); });
}

int32_t OrvaneModule::getVideoDevice(uint16_t index, char* name, uint32_t nameSize, char* id,
                                     uint32_t idSize) noexcept
{
    return lockedFrame("OrvaneModule::getVideoDevice", [&]() -> int32_t {
        // Two bytes are the least that hold one character and the ending zero. The test also
        // protects the writes below: a size of 0 would turn nameSize - 1 into 4294967295.
        if (!name || !id || nameSize < 2 || idSize < 2)
            return kArgumentNull;
        const auto& devices = mediaAdapter().videoDevices();
        // Without a devices object the answer is set to -1, so that case and an index the engine
        // refuses end in the same error code.
        const int32_t answer = devices ? devices->GetDeviceName(index, name, nameSize, id, idSize) : -1;
        // Written on success and failure alike: with a size of 128 the byte at 127 becomes zero,
        // so a name that fills the buffer is still terminated.
        name[nameSize - 1] = '\0';
        id[idSize - 1] = '\0';
        return answer == -1 ? ORVN_ERR_BAD_DEVICE_INDEX : kOk;
    });
}

int32_t OrvaneModule::setPlayoutDevice(uint16_t index) noexcept
{
    return lockedFrame("OrvaneModule::setPlayoutDevice", [&] {
        const auto& devices = mediaAdapter().audioDevices();
        // The conditional operator binds weaker than ||, so a missing devices object and a refused
        // index both give the error. The null test must stay on the left, as it keeps the call
        // from being made on a null object.
        return !devices || devices->SetPlayoutDevice(index) == -1 ? ORVN_ERR_BAD_DEVICE_INDEX : kOk;
    });
}

int32_t OrvaneModule::setRecordingDevice(uint16_t index) noexcept
{
    return lockedFrame("OrvaneModule::setRecordingDevice", [&] {
        const auto& devices = mediaAdapter().audioDevices();
        return !devices || devices->SetRecordingDevice(index) == -1 ? ORVN_ERR_BAD_DEVICE_INDEX : kOk;
    });
}

// Any index is taken: the media side keeps it and opens the no-camera
// picture when no camera has that index. The sizes stay (-1 is out of
// range); the no-camera path and the rotation are reset.
int32_t OrvaneModule::setVideoDevice(uint16_t index) noexcept
{
    return lockedFrame("OrvaneModule::setVideoDevice", [&] {
        convManager->setVideoParams(index, -1, -1, -1, -1, nullptr, 0);
        return kOk;
    });
}

int32_t OrvaneModule::setVideoParams(VdoData* params) noexcept
{
    // Lives until this function returns, so the image path pointer taken from it below is good for
    // the whole call to the manager.
    std::unique_ptr<VdoData> record(params);
    if (!record)
        return kArgumentNull;
    return lockedFrame("OrvaneModule::setVideoParams", [&] {
        const VdoData& v = *record;
        // An unset field becomes -1, and a host that sets -1 itself gets the same effect. With
        // only the width set to 640 the manager receives -1, 640, -1, -1, -1, a null path and
        // rotation 0.
        const auto number = [](const OptionalField<int32_t>& field) { return field.isSet ? field.value : -1; };
        convManager->setVideoParams(-1, number(v.width), number(v.height), number(v.framerate), number(v.bitrate),
                                    v.noCameraImgPath.isSet ? v.noCameraImgPath.value.c_str() : nullptr,
                                    v.rotation.isSet ? static_cast<uint32_t>(v.rotation.value) : 0);
        return kOk;
    });
}

// ---- Host callbacks ---------------------------------------------------------

// Every setter posts its pointer with its setter id to the callback thread,
// which stores it when it takes the message: it applies to every event
// posted after it. Without that thread there is nothing to post to.
template <class Pointer>
int32_t OrvaneModule::callbackSet(const char* where, CallbackMsgId id, Pointer pointer) noexcept
{
    // The mutex puts a setter either before or after a whole start, never in the middle of one.
    return guarded<int32_t>(where, kObjectNull, [&]() -> int32_t {
        std::lock_guard<std::mutex> lock(mutex);
        if (FrameProbe probe = frameProbe.load(std::memory_order_acquire))
            probe();
        const orvn_rtc::Location from("Orvane::OrvaneModule::callbackSet", __FILE__ ":" ORVN_RTC_STRINGIFY(__LINE__));
        // kOk says the message is queued, not that the pointer is in use. Events queued ahead of
        // it still go to the former callback, so the host must keep that one valid beyond this
        // return.
        return callbackThread.post(from, id, pointer) ? kOk : kNotInitialized;
    });
}

// Like the setters below, it only pairs the pointer with its id. A null pointer is not refused
// here but posted like any other.
int32_t OrvaneModule::callbackSetDevicesAudioChanged(DevicesAudioChangedCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetDevicesAudioChanged", CallbackMsgId::setDevicesAudioChanged, callback);
}

int32_t OrvaneModule::callbackSetSubscriptionState(SubscriptionStateCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetSubscriptionState", CallbackMsgId::setSubscriptionState, callback);
}

int32_t OrvaneModule::callbackSetAccountRegState(AccountRegStateCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetAccountRegState", CallbackMsgId::setAccountRegState, callback);
}

int32_t OrvaneModule::callbackSetNetworkState(NetworkStateCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetNetworkState", CallbackMsgId::setNetworkState, callback);
}

int32_t OrvaneModule::callbackSetPlayerState(PlayerStateCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetPlayerState", CallbackMsgId::setPlayerState, callback);
}

int32_t OrvaneModule::callbackSetRingerState(RingerStateCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetRingerState", CallbackMsgId::setRingerState, callback);
}

int32_t OrvaneModule::callbackSetCallIncoming(CallIncomingCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallIncoming", CallbackMsgId::setCallIncoming, callback);
}

int32_t OrvaneModule::callbackSetCallConnected(CallConnectedCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallConnected", CallbackMsgId::setCallConnected, callback);
}

int32_t OrvaneModule::callbackSetCallTerminated(CallTerminatedCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallTerminated", CallbackMsgId::setCallTerminated, callback);
}

int32_t OrvaneModule::callbackSetCallProceeding(CallProceedingCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallProceeding", CallbackMsgId::setCallProceeding, callback);
}

int32_t OrvaneModule::callbackSetCallDtmfReceived(CallDtmfReceivedCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallDtmfReceived", CallbackMsgId::setCallDtmfReceived, callback);
}

int32_t OrvaneModule::callbackSetCallTransferred(CallTransferredCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallTransferred", CallbackMsgId::setCallTransferred, callback);
}

int32_t OrvaneModule::callbackSetCallRedirected(CallRedirectedCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallRedirected", CallbackMsgId::setCallRedirected, callback);
}

int32_t OrvaneModule::callbackSetCallVideoUpgradeRequested(CallVideoUpgradeRequestedCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallVideoUpgradeRequested",
                       CallbackMsgId::setCallVideoUpgradeRequested, callback);
}

int32_t OrvaneModule::callbackSetCallVideoUpgraded(CallVideoUpgradedCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallVideoUpgraded", CallbackMsgId::setCallVideoUpgraded, callback);
}

int32_t OrvaneModule::callbackSetCallSwitched(CallSwitchedCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallSwitched", CallbackMsgId::setCallSwitched, callback);
}

int32_t OrvaneModule::callbackSetCallHeld(CallHeldCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetCallHeld", CallbackMsgId::setCallHeld, callback);
}

int32_t OrvaneModule::callbackSetMessageSentState(MessageSentStateCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetMessageSentState", CallbackMsgId::setMessageSentState, callback);
}

int32_t OrvaneModule::callbackSetMessageIncoming(MessageIncomingCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetMessageIncoming", CallbackMsgId::setMessageIncoming, callback);
}

int32_t OrvaneModule::callbackSetSipNotify(SipNotifyCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetSipNotify", CallbackMsgId::setSipNotify, callback);
}

int32_t OrvaneModule::callbackSetVuMeterLevel(VuMeterLevelCallback callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetVuMeterLevel", CallbackMsgId::setVuMeterLevel, callback);
}

// Posts a pointer to an object instead of a function. No ownership is taken here, unlike with the
// data records.
int32_t OrvaneModule::callbackSetEventHandler(IOrvaneEventHandler* callback) noexcept
{
    return callbackSet("OrvaneModule::callbackSetEventHandler", CallbackMsgId::setEventHandler, callback);
}

// ---- The callback thread and the module's side of each event --------------

bool OrvaneModule::startCallbackThread(bool copyStrings) noexcept
{
    return guarded<bool>("OrvaneModule::startCallbackThread", false, [&] {
        // The thread works with a reference to the handler, so the handler must not be replaced
        // while the thread runs.
        if (callbackThread.running())
            return false;
        // The old dispatcher goes with its pending messages; its thread is
        // already joined.
        callbackHandler = std::make_unique<CallbackMsgHandler>(static_cast<CallbackBookkeeping&>(*this), copyStrings);
        // Set before the thread starts, so a host that calls freeHostString from its very first
        // callback already meets the right value.
        hostStringsCopied = copyStrings;
        return callbackThread.start(*callbackHandler);
    });
}

void OrvaneModule::stopCallbackThread() noexcept
{
    // tearDown calls this with the mutex released, as the thread may need the mutex to finish its
    // current step.
    callbackThread.stop();
}

// Each step takes the mutex and honours a stop that has begun.
template <class Work>
bool OrvaneModule::bookkeeping(Work&& work)
{
    // The flag is read only once the mutex is held. A step that waited behind tearDown gets the
    // mutex when tearDown lets go of it, sees the flag and returns false without touching the
    // parts, so the join can finish. Callers must not hold the mutex already.
    std::lock_guard<std::mutex> lock(mutex);
    if (shuttingDown.load())
        return false;
    work();
    return true;
}

void OrvaneModule::applyRegState(uint32_t accId, uint8_t state)
{
    bookkeeping([&] {
        if (registry)
            registry->setRegState(accId, state);
    });
}

void OrvaneModule::onInternalNetworkState(const NetMonitorData& report)
{
    // Copied because the IPv4 switch below may change it.
    NetMonitorData data = report;
    bookkeeping([&] {
        // Read under the mutex: a restart replaces the settings.
        if (!data.ipv4Internet && iniData && iniData->transpForceIPv4) {
            // Changes only the flags given to makeNetworksSwitch; the state reported to the host
            // comes from detectNetworkChange.
            ORVN_LOG(LogLevel::Info, "TEST: Force using IPv4");
            data.ipv4Internet = true;
        }
        std::string name;
        int32_t state = -1;
        // No monitor or no change means no switch and no event. The return leaves only the lambda.
        if (!netMonitor || !netMonitor->detectNetworkChange(name, state))
            return;
        // 1 and 2 are reported as they are; every other state, such as 3 or the initial -1, is
        // reported as 0.
        uint8_t reported = 0;
        if (state == 1 || state == 2) {
            // Both connected states make the user agent switch, with the DNS servers read afresh
            // for the new network.
            if (userAgent)
                userAgent->makeNetworksSwitch(resip::Data(switchDnsServers()), data.ipv4Internet, data.ipv6Internet);
            reported = static_cast<uint8_t>(state);
        } else if (userAgent) {
            // No switch is made without a network; the user agent is only told that it was lost.
            userAgent->setNetworkLostFlag();
        }
        // Posted as a new message instead of calling the host from here: the mutex is held, and a
        // host callback that calls an export would block on it.
        callbackThread.post(orvn_rtc::Location("Orvane::OrvaneModule::onInternalNetworkState", __FILE__),
                            CallbackMsgId::networkChange, NetworkChangeData{name, reported});
    });
}

// The caller holds the mutex, since both the settings and the monitor are read here.
std::string OrvaneModule::switchDnsServers()
{
    // The host's servers when it named any; else the system resolver's as
    // they are now, an empty list leaving the stack to read them itself.
    if (iniData && !iniData->dnsServers.empty())
        return NetMonitor::formatDnsServers(iniData->dnsServers);
    return netMonitor ? NetMonitor::formatDnsServers(netMonitor->systemDnsServers()) : std::string();
}

void OrvaneModule::applySubscriptionState(uint32_t subscrId, uint8_t state)
{
    bookkeeping([&] {
        // Other states leave the registry as it is. Until the erase the record goes on blocking a
        // new subscription with the same account and destination; an id that is already gone is
        // simply not found.
        if (registry && state == ORVN_SUBSCR_TERMINATED)
            registry->subscriptions.erase(subscrId);
    });
}

// A bookkeeping step for call events: work runs under the mutex with call operations that exist,
// or not at all.
template <class Work>
void OrvaneModule::callBookkeeping(Work&& work)
{
    bookkeeping([&] {
        if (callOps)
            work(*callOps);
    });
}

bool OrvaneModule::onCallIncoming(uint32_t callId, uint32_t accId, std::string sipMessage)
{
    // Stays false when the step is dropped because of a stop, so the caller then gets false as if
    // the call operations had said no.
    bool tell = false;
    callBookkeeping([&](CallOperations& calls) { tell = calls.onCallIncoming(callId, accId, std::move(sipMessage)); });
    return tell;
}

void OrvaneModule::onCallConnected(uint32_t callId, std::string sipMessage)
{
    // The message can be moved out of the captured parameter because the lambda runs at most once.
    callBookkeeping([&](CallOperations& calls) { calls.onCallConnected(callId, std::move(sipMessage)); });
}

bool OrvaneModule::onCallTerminated(uint32_t callId, bool destroyed)
{
    // As in onCallIncoming, a dropped step leaves this false.
    bool tell = false;
    callBookkeeping([&](CallOperations& calls) { tell = calls.onCallTerminated(callId, destroyed); });
    return tell;
}

void OrvaneModule::onCallProceeding(uint32_t callId, uint32_t statusCode, std::string sipMessage)
{
    callBookkeeping(
        [&](CallOperations& calls) { calls.onCallProceeding(callId, statusCode, std::move(sipMessage)); });
}

void OrvaneModule::applyTransferResult(uint32_t callId, uint32_t statusCode)
{
    callBookkeeping([&](CallOperations& calls) { calls.applyTransferResult(callId, statusCode); });
}

void OrvaneModule::applyFirstRtpPacket(uint32_t callId)
{
    callBookkeeping([&](CallOperations& calls) { calls.applyFirstRtpPacket(callId); });
}

void OrvaneModule::applyCallSwitched(uint32_t callId)
{
    callBookkeeping([&](CallOperations& calls) { calls.applyCallSwitched(callId); });
}

void OrvaneModule::applyHoldState(uint32_t callId, int32_t holdState)
{
    callBookkeeping([&](CallOperations& calls) { calls.applyHoldState(callId, holdState); });
}

void OrvaneModule::applyInviteTimeout(uint32_t callId)
{
    callBookkeeping([&](CallOperations& calls) { calls.applyInviteTimeout(callId); });
}

void OrvaneModule::onCallRedirected(uint32_t origCallId, uint32_t relatedCallId, std::string sipMessage)
{
    callBookkeeping(
        [&](CallOperations& calls) { calls.onCallRedirected(origCallId, relatedCallId, std::move(sipMessage)); });
}

void OrvaneModule::applyVideoUpgraded(uint32_t callId)
{
    callBookkeeping([&](CallOperations& calls) { calls.applyVideoUpgraded(callId); });
}

void OrvaneModule::applyTransportPort(uint32_t transportId, uint32_t boundPort)
{
    // Uses bookkeeping directly because transports live in the registry, so no call operations are
    // needed.
    bookkeeping([&] {
        if (registry)
            registry->setTransportBoundPort(transportId, boundPort);
    });
}

} // namespace Orvane
