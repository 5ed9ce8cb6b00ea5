// The driver's INDI properties: their definitions, the values clients give them, the mount it
// watches and what it keeps in INDI's configuration.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "HostKit.h"
#include "OutputInOneWrite.h"
#include "YorlRoof.h"

using yorl::printableText;

namespace {

constexpr char kDefaultPort[] = "/dev/ttyUSB0";
enum MotionLight { kMovingLight, kOpenedLight, kClosedLight, kBetweenLight };
enum ReportText { kLastReplyText, kLastProblemText };
enum JournalText { kJournalFileText, kJournalMaxBytesText };
enum NoticeText { kNoticeUrlText, kNoticeKindsText, kNoticeFormText };

// libindi leaves an empty text as no text at all.
std::string textOf(const IText& text) {
    return text.text != nullptr ? text.text : "";
}

std::string shownNumber(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

bool named(const char* name, const char* wanted) {
    return name != nullptr && std::strcmp(name, wanted) == 0;
}

// The property's texts as they would stand with a client's new values, which may name some of
// its elements only.
std::vector<std::string> textsWith(const ITextVectorProperty& property, char* texts[],
                                   char* names[], int n) {
    std::vector<std::string> values;
    for (int i = 0; i < property.ntp; ++i) {
        std::string value = textOf(property.tp[i]);
        for (int j = 0; j < n; ++j) {
            if (named(names[j], property.tp[i].name)) value = texts[j] != nullptr ? texts[j] : "";
        }
        values.push_back(value);
    }
    return values;
}

}  // namespace

bool YorlRoof::initProperties() {
    INDI::Dome::initProperties();
    // A roll-off roof has two positions only: closed (parked) and open.
    SetParkDataType(PARK_NONE);
    // No simulation switch: the roof simulator yorl-sim stands in for the controller instead.
    addDebugControl();
    addConfigurationControl();
    addPollPeriodControl();
    // As on other roll-off roofs, the dome's motion buttons open and close the roof.
    IUFillSwitch(&DomeMotionS[DOME_CW], "DOME_CW", "Open", ISS_OFF);
    IUFillSwitch(&DomeMotionS[DOME_CCW], "DOME_CCW", "Close", ISS_OFF);
    // Parking is closing the roof and unparking opening it: both parts of the policy hold always.
    ShutterParkPolicyS[SHUTTER_CLOSE_ON_PARK].s = ISS_ON;
    ShutterParkPolicyS[SHUTTER_OPEN_ON_UNPARK].s = ISS_ON;
    ShutterParkPolicySP.p = IP_RO;

    IUFillText(&portT_[0], "PORT", "Port", kDefaultPort);
    IUFillTextVector(&portTP_, portT_, 1, getDeviceName(), "DEVICE_PORT", "Ports", CONNECTION_TAB,
                     IP_RW, 60, IPS_IDLE);

    IUFillNumber(&moveTimeoutN_[0], "SECONDS", "Move time-out (s)", "%.0f", 1, 3600, 10,
                 kDefaultMoveTimeoutSeconds);
    IUFillNumberVector(&moveTimeoutNP_, moveTimeoutN_, 1, getDeviceName(), "ROOF_MOVE_TIMEOUT",
                       "Roof move", OPTIONS_TAB, IP_RW, 60, IPS_IDLE);

    IUFillLight(&safetyL_[0], "SAFE", "Safe to move", IPS_IDLE);
    IUFillLightVector(&safetyLP_, safetyL_, 1, getDeviceName(), "ROOF_SAFETY", "Safety",
                      MAIN_CONTROL_TAB, IPS_IDLE);

    IUFillLight(&motionL_[kMovingLight], "MOVING", "Moving", IPS_IDLE);
    IUFillLight(&motionL_[kOpenedLight], "OPENED", "At rest open", IPS_IDLE);
    IUFillLight(&motionL_[kClosedLight], "CLOSED", "At rest closed", IPS_IDLE);
    IUFillLight(&motionL_[kBetweenLight], "BETWEEN", "Stopped between limits", IPS_IDLE);
    IUFillLightVector(&motionLP_, motionL_, 4, getDeviceName(), "ROOF_MOTION", "Motion",
                      MAIN_CONTROL_TAB, IPS_IDLE);

    IUFillText(&reportT_[kLastReplyText], "LAST_REPLY", "Last reply", "");
    IUFillText(&reportT_[kLastProblemText], "LAST_PROBLEM", "Last problem", "");
    IUFillTextVector(&reportTP_, reportT_, 2, getDeviceName(), "ROOF_CONTROLLER", "Controller",
                     MAIN_CONTROL_TAB, IP_RO, 60, IPS_IDLE);

    // The journal and the notices, like the port, are taken at the next connect.
    IUFillText(&journalT_[kJournalFileText], "FILE", "Journal file (full path; empty: none)", "");
    IUFillText(&journalT_[kJournalMaxBytesText], "MAX_BYTES", "Rotate at (bytes)",
               std::to_string(yorl::Journal::kDefaultMaxBytes).c_str());
    IUFillTextVector(&journalTP_, journalT_, 2, getDeviceName(), "ROOF_JOURNAL", "Journal",
                     OPTIONS_TAB, IP_RW, 60, IPS_IDLE);
    IUFillText(&noticeT_[kNoticeUrlText], "URL", "Notice URL (http; empty: none)", "");
    IUFillText(&noticeT_[kNoticeKindsText], "ON", "Notice of (events, or all)", "all");
    IUFillText(&noticeT_[kNoticeFormText], "FORMAT", "Form (text or json)", "text");
    IUFillTextVector(&noticeTP_, noticeT_, 3, getDeviceName(), "ROOF_NOTIFY", "Notices",
                     OPTIONS_TAB, IP_RW, 60, IPS_IDLE);

    // The device is named by now; a stop the relay reads must name it.
    stopsAhead_.nameDevice(getDeviceName());
    return true;
}

void YorlRoof::ISGetProperties(const char* dev) {
    // The answer reaches indiserver whole, so that no client that asks meanwhile reads part of it.
    const OutputInOneWrite answer;
    // The base device defines every property defined so far again for each request, so the
    // driver's own and the dome's always-present ones are defined here the first time only:
    // a client sees each property once per request.
    // The dome's override defines its properties on every request, so it is passed over on purpose.
    INDI::DefaultDevice::ISGetProperties(dev);  // NOLINT(bugprone-parent-virtual-call)
    if (configLoaded_) return;
    defineProperty(&ActiveDeviceTP);
    defineProperty(&MountPolicySP);
    // The port and the time-out are set before a connect; the report tells why a connect failed.
    // Properties added later go here too, and into saveConfigItems when they are kept.
    defineProperty(&portTP_);
    defineProperty(&moveTimeoutNP_);
    defineProperty(&journalTP_);
    defineProperty(&noticeTP_);
    defineProperty(&reportTP_);
    configLoaded_ = true;
    loadConfig(true, ActiveDeviceTP.name);
    loadConfig(true, MountPolicySP.name);
    loadConfig(true, portTP_.name);
    loadConfig(true, moveTimeoutNP_.name);
    loadConfig(true, journalTP_.name);
    loadConfig(true, noticeTP_.name);
}

bool YorlRoof::updateProperties() {
    if (isConnected()) {
        // The connect put where the link found the roof into the park and shutter properties
        // before they are defined here, so that no value goes out ahead of them.
        INDI::Dome::updateProperties();
        defineProperty(&safetyLP_);
        defineProperty(&motionLP_);
        connectedPropertiesDefined_ = true;
        // The dome's own park flag and saved park data follow the controller too, now that the
        // park property is defined.
        if (roofAt_ == RoofAt::Closed && !isParked()) SetParked(true);
        if (roofAt_ == RoofAt::Open && isParked()) SetParked(false);
    } else {
        connectedPropertiesDefined_ = false;
        INDI::Dome::updateProperties();
        deleteProperty(safetyLP_.name);
        deleteProperty(motionLP_.name);
    }
    return true;
}

bool YorlRoof::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    const bool mine = named(dev, getDeviceName());
    if (mine && named(name, portTP_.name)) {
        const char* port =
            IUFindText(&portTP_, n > 0 ? names[0] : "") != nullptr && n > 0 ? texts[0] : nullptr;
        const std::optional<std::string> problem =
            port == nullptr ? std::optional<std::string>("no port name was given")
                            : yorl::portNameProblem(port);
        if (problem) {
            // A name cut to fit would open whatever device the cut name names.
            portTP_.s = IPS_ALERT;
            IDSetText(&portTP_, "The port was refused: %s; the port stays %s.", problem->c_str(),
                      printableText(textOf(portT_[0])).c_str());
            return true;
        }
        IUUpdateText(&portTP_, texts, names, n);
        portTP_.s = IPS_OK;
        IDSetText(&portTP_,
                  isConnected() ? "the roof uses the new port from the next connect" : nullptr);
        saveConfig(true, portTP_.name);
        return true;
    }
    if (mine && named(name, journalTP_.name)) {
        newJournalSetting(texts, names, n);
        return true;
    }
    if (mine && named(name, noticeTP_.name)) {
        newNoticeSetting(texts, names, n);
        return true;
    }
    if (mine && named(name, ActiveDeviceTP.name)) {
        // Another mount: nothing is known of its park state until it speaks.
        mountParked_ = false;
    }
    return INDI::Dome::ISNewText(dev, name, texts, names, n);
}

void YorlRoof::newJournalSetting(char* texts[], char* names[], int n) {
    const std::vector<std::string> wanted = textsWith(journalTP_, texts, names, n);
    JournalChoice choice;
    if (const auto problem =
            readJournalChoice(wanted[kJournalFileText], wanted[kJournalMaxBytesText], choice)) {
        journalTP_.s = IPS_ALERT;
        IDSetText(&journalTP_, "%s refused: %s; the journal stays as it was.", journalTP_.name,
                  problem->c_str());
        return;
    }
    IUUpdateText(&journalTP_, texts, names, n);
    journalChoice_ = choice;
    // A journal shown as failing is the one in hand; this setting is tried at the next connect.
    journalTP_.s = journalProblemShown_.empty() ? IPS_OK : IPS_ALERT;
    IDSetText(&journalTP_, isConnected()
                               ? "the journal follows the new setting from the next connect"
                               : nullptr);
    saveConfig(true, journalTP_.name);
}

void YorlRoof::newNoticeSetting(char* texts[], char* names[], int n) {
    const std::vector<std::string> wanted = textsWith(noticeTP_, texts, names, n);
    NoticeChoice choice;
    if (const auto problem = readNoticeChoice(wanted[kNoticeUrlText], wanted[kNoticeKindsText],
                                              wanted[kNoticeFormText], choice)) {
        noticeTP_.s = IPS_ALERT;
        IDSetText(&noticeTP_, "%s refused: %s; the notices stay as they were.", noticeTP_.name,
                  problem->c_str());
        return;
    }
    IUUpdateText(&noticeTP_, texts, names, n);
    noticeChoice_ = choice;
    noticeTP_.s = IPS_OK;
    IDSetText(&noticeTP_,
              isConnected() ? "the notices follow the new setting from the next connect" : nullptr);
    saveConfig(true, noticeTP_.name);
}

// Refuses a value out of range for a one-number property, with the reason, keeping the old
// value; true when it refused.
bool YorlRoof::refuseNumber(INumberVectorProperty& property, double values[], char* names[], int n,
                            const yorl::NumberRange& range) {
    const char* unit = range.unit == yorl::TimeUnit::Seconds ? "s" : "ms";
    for (int i = 0; i < n; ++i) {
        if (IUFindNumber(&property, names[i]) == nullptr) continue;
        const std::optional<std::string> problem = range.problem(values[i]);
        if (!problem) continue;
        property.s = IPS_ALERT;
        IDSetNumber(&property, "%s refused: %s; it stays %s %s.", property.name, problem->c_str(),
                    shownNumber(property.np[0].value).c_str(), unit);
        return true;
    }
    return false;
}

bool YorlRoof::ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                           int n) {
    const bool mine = named(dev, getDeviceName());
    if (mine && named(name, moveTimeoutNP_.name)) {
        if (refuseNumber(moveTimeoutNP_, values, names, n,
                         yorl::NumberRange{moveTimeoutN_[0].min, moveTimeoutN_[0].max})) {
            return true;
        }
        IUUpdateNumber(&moveTimeoutNP_, values, names, n);
        moveTimeoutNP_.s = IPS_OK;
        IDSetNumber(&moveTimeoutNP_, nullptr);
        saveConfig(true, moveTimeoutNP_.name);
        return true;
    }
    if (mine && named(name, "POLLING_PERIOD")) {
        INumberVectorProperty* period = getNumber("POLLING_PERIOD");
        if (period != nullptr && refuseNumber(*period, values, names, n,
                                              yorl::NumberRange{kFastestPollMs, kSlowestPollMs,
                                                                yorl::TimeUnit::Milliseconds})) {
            return true;
        }
        const bool taken = INDI::Dome::ISNewNumber(dev, name, values, names, n);
        // The session polls at the new period from its next look, and moves from the next move.
        const std::lock_guard<std::mutex> lock(sessionMutex_);
        if (session_) {
            session_->setIdlePollInterval(pollPeriod());
            session_->setMovePollInterval(pollPeriod());
        }
        return taken;
    }
    return INDI::Dome::ISNewNumber(dev, name, values, names, n);
}

std::chrono::milliseconds YorlRoof::pollPeriod() {
    return std::chrono::milliseconds(getCurrentPollingPeriod());
}

bool YorlRoof::ISSnoopDevice(XMLEle* root) {
    followMountPark(root);
    return INDI::Dome::ISSnoopDevice(root);
}

void YorlRoof::followMountPark(XMLEle* root) {
    const std::string mount = textOf(ActiveDeviceT[0]);
    if (mount != findXMLAttValu(root, "device") ||
        std::strcmp(findXMLAttValu(root, "name"), "TELESCOPE_PARK") != 0) {
        return;
    }
    if (std::strcmp(tagXMLEle(root), "delProperty") == 0) {
        mountParked_ = false;
        return;
    }
    bool parkOn = false;
    for (XMLEle* item = nextXMLEle(root, 1); item != nullptr; item = nextXMLEle(root, 0)) {
        if (std::strcmp(findXMLAttValu(item, "name"), "PARK") == 0) {
            parkOn = std::strstr(pcdataXMLEle(item), "On") != nullptr;
        }
    }
    // A mount on its way to the park position is not parked yet.
    const std::string state = findXMLAttValu(root, "state");
    mountParked_ = parkOn && state != "Busy" && state != "Alert";
}

// A roll-off roof sweeps over the mount both ways, so with "mount locks" chosen neither an opening
// nor a closing starts unless the mount is known to be parked.
bool YorlRoof::mountLocksRoof() const {
    return MountPolicyS[MOUNT_LOCKS].s == ISS_ON && !mountParked_;
}

bool YorlRoof::saveConfigItems(FILE* fp) {
    INDI::Dome::saveConfigItems(fp);
    IUSaveConfigText(fp, &portTP_);
    IUSaveConfigNumber(fp, &moveTimeoutNP_);
    IUSaveConfigText(fp, &journalTP_);
    IUSaveConfigText(fp, &noticeTP_);
    return true;
}
