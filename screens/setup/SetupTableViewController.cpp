// The setup screen's rows, switches and actions, and the station settings typed in.
#include "screens/setup/SetupTableViewController.h"

#include <QShowEvent>
#include <QTableWidget>
#include <QToolButton>

#include <cmath>
#include <iterator>
#include <optional>

#include "common/Log.h"
#include "platform/UserDefaults.h"
#include "platform/rig/StationSettings.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"
#include "screens/setup/HelpViewController.h"
#include "screens/setup/SettingEntryViewController.h"
#include "transmitter/StationId.h"

namespace corvilux {
namespace {

constexpr const char* kTagProperty = "corviluxTag";

// The rows, in order; the first eight are the receive options and actions of old, the
// rest the station's sections, each under a heading row.
enum Row : int {
    AutoStart, AutoMode, AutoSave, SaveToPhotos, DefaultPhase, DefaultSkew, OtherApps, Help,
    ReceiverHeading, AutoAlign,
    TransmitHeading, AllModes, StandardTiming, TransmitLevel,
    PttHeading, PttMethodRow, PttLead, PttTail,
    StationHeading, Callsign, CwId, CwWpm, CwTone, FskId,
};

const char* const kTitles[] = {"Auto Start",   "Auto Mode",  "Auto Save", "Save to Photos", "Default Phase",
                               "Default Skew", "Other Apps", "Help",      "Receiver",       "Auto Align",
                               "Transmit",     "All Modes",  "Standard Timing", "Transmit Level", "PTT",
                               "PTT Method",   "PTT Lead",   "PTT Tail",  "Station",        "Callsign",
                               "CW ID",        "CW Speed",   "CW Tone",   "FSK ID"};
constexpr int kLastRow = FskId;
static_assert(std::size(kTitles) == kLastRow + 1);

bool isHeading(int row) {
    return row == ReceiverHeading || row == TransmitHeading || row == PttHeading || row == StationHeading;
}
bool isSwitch(int row) {
    return row <= SaveToPhotos || row == AutoAlign || row == AllModes || row == StandardTiming || row == CwId ||
           row == FskId;
}

// The station's identification as the ident settings keep it.
const double kDefaultCwWpm = StationIdOptions{}.cwWpm;
const double kDefaultCwToneHz = StationIdOptions{}.cwToneHz;

UserDefaults* defaults() { return theViewController ? &theViewController->defaults() : nullptr; }

double doubleOr(const char* key, double fallback) {
    const UserDefaults* d = defaults();
    const QString name = QString::fromLatin1(key);
    return d && d->hasKey(name) ? d->doubleForKey(name) : fallback;
}

void storeBool(const char* key, bool on) {
    if (UserDefaults* d = defaults()) {
        d->setBool(QString::fromLatin1(key), on);
        d->synchronize();
    }
}

// The option flags behind the switches; false for any other row.
bool flagForTag(int tag) {
    if (!theViewController) return false;
    const SSTVEngine& e = theViewController->engine();
    switch (tag) {
    case AutoStart: return e.receiver().autoStart();
    case AutoMode: return e.receiver().autoType();
    case AutoSave: return e.receiver().autoSave();
    case SaveToPhotos: return e.saveToPhotos();
    case AutoAlign: return theViewController->autoAlign();
    case AllModes: return theViewController->allModes();
    case StandardTiming: return e.transmitter().standardTiming();
    case CwId: return defaults()->boolForKey(QStringLiteral("cwId"));
    case FskId: return defaults()->boolForKey(QStringLiteral("fskId"));
    default: return false;
    }
}

void setFlagForTag(int tag, bool on) {
    if (!theViewController) return;
    SSTVEngine& e = theViewController->engine();
    switch (tag) {
    case AutoStart: e.receiver().setAutoStart(on); break;
    case AutoMode: e.receiver().setAutoType(on); break;
    case AutoSave: e.receiver().setAutoSave(on); break;
    case SaveToPhotos: e.setSaveToPhotos(on); break;
    case AutoAlign: theViewController->setAutoAlign(on); break;
    case AllModes: theViewController->setAllModes(on); break;
    case StandardTiming: theViewController->setStandardTiming(on); break;
    case CwId: storeBool("cwId", on); break;
    case FskId: storeBool("fskId", on); break;
    default: break;
    }
}

QString number(double v) { return QString::number(v, 'g', 10); }

// What a typed row shows after its title.
QString valueText(int row) {
    const UserDefaults* d = defaults();
    if (!d) return {};
    switch (row) {
    case TransmitLevel: {
        const double db = transmitLevelFromDefaults(*d);
        return QStringLiteral("%1 dBFS").arg(number(db == 0 ? 0.0 : -db));
    }
    case PttMethodRow: return QString::fromStdString(pttSpecText(pttSettingFromDefaults(*d)));
    case PttLead: return QStringLiteral("%1 ms").arg(number(pttSettingFromDefaults(*d).leadMs));
    case PttTail: return QStringLiteral("%1 ms").arg(number(pttSettingFromDefaults(*d).tailMs));
    case Callsign: {
        const QString call = d->stringForKey(QStringLiteral("callsign"));
        return call.isEmpty() ? QStringLiteral("none") : call;
    }
    case CwWpm: return QStringLiteral("%1 WPM").arg(number(doubleOr("cwWpm", kDefaultCwWpm)));
    case CwTone: return QStringLiteral("%1 Hz").arg(number(doubleOr("cwToneHz", kDefaultCwToneHz)));
    default: return {};
    }
}

// A number typed in, within [low, high]; empty with why set otherwise.
std::optional<double> numberIn(const QString& text, double low, double high, const QString& unit, QString* why) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok && std::isfinite(v) && v >= low && v <= high) return v;
    *why = QStringLiteral("Enter a number from %1 to %2 %3").arg(number(low), number(high), unit);
    return std::nullopt;
}

// Stores what was typed for a row, or says why not.
QString storeEntry(int row, const QString& text) {
    UserDefaults* d = defaults();
    if (!d || !theViewController) return QStringLiteral("No settings");
    QString why;
    switch (row) {
    case TransmitLevel: {
        const auto db = numberIn(text, 0, 60, QStringLiteral("dB below full scale"), &why);
        if (!db) return why;
        d->setDouble(QStringLiteral("transmitLevelDb"), *db);
        // A picture going out keeps its level (the encoder reads the level table while it
        // runs); the next one reads the stored level as it starts.
        if (theViewController->transmitState() == TransmitState::Receiving)
            theViewController->engine().transmitter().setOutputLevel(*db);
        break;
    }
    case PttMethodRow: {
        PttSetting setting;
        const PttSetting stored = pttSettingFromDefaults(*d);
        setting.leadMs = stored.leadMs;
        setting.tailMs = stored.tailMs;
        std::string error;
        if (!parsePttMethod(text.trimmed().toStdString(), setting, &error)) return QString::fromStdString(error);
        storePttSetting(*d, setting);
        break;
    }
    case PttLead:
    case PttTail: {
        const auto ms = numberIn(text, 0, kMaximumPttDelayMs, QStringLiteral("ms"), &why);
        if (!ms) return why;
        PttSetting setting = pttSettingFromDefaults(*d);
        (row == PttLead ? setting.leadMs : setting.tailMs) = *ms;
        storePttSetting(*d, setting);
        break;
    }
    case Callsign: {
        // Empty clears it; otherwise it must be one the FSK and CW IDs can send.
        const QString typed = text.trimmed();
        std::optional<std::string> call = std::string();
        std::string error;
        if (!typed.isEmpty()) call = checkedCallsign(typed.toStdString(), &error);
        if (!call) return QString::fromStdString(error);
        d->setString(QStringLiteral("callsign"), QString::fromStdString(*call));
        break;
    }
    case CwWpm: {
        const auto wpm = numberIn(text, kMinimumCwWpm, kMaximumCwWpm, QStringLiteral("WPM"), &why);
        if (!wpm) return why;
        d->setDouble(QStringLiteral("cwWpm"), *wpm);
        break;
    }
    case CwTone: {
        const auto hz = numberIn(text, kMinimumCwToneHz, kMaximumCwToneHz, QStringLiteral("Hz"), &why);
        if (!hz) return why;
        d->setDouble(QStringLiteral("cwToneHz"), *hz);
        break;
    }
    default: return QStringLiteral("Not a setting");
    }
    d->synchronize();
    sstvLog("%s set to %s", kTitles[row], qPrintable(valueText(row)));
    return {};
}

// What a typed row's entry screen starts with and says.
QString entryText(int row) {
    const UserDefaults* d = defaults();
    switch (row) {
    case TransmitLevel: return number(transmitLevelFromDefaults(*d));
    case PttMethodRow: return valueText(row);
    case PttLead: return number(pttSettingFromDefaults(*d).leadMs);
    case PttTail: return number(pttSettingFromDefaults(*d).tailMs);
    case Callsign: return d->stringForKey(QStringLiteral("callsign"));
    case CwWpm: return number(doubleOr("cwWpm", kDefaultCwWpm));
    case CwTone: return number(doubleOr("cwToneHz", kDefaultCwToneHz));
    default: return {};
    }
}

QString entryHint(int row) {
    switch (row) {
    case TransmitLevel: return QStringLiteral("dB below full scale, 0 to 60 (1: peaks at -1 dBFS)");
    case PttMethodRow:
        return QStringLiteral("none, vox, rigctld:HOST:PORT, rig:MODEL:DEVICE[:BAUD] (hamlib), rts:DEVICE or "
                              "dtr:DEVICE");
    case PttLead: return QStringLiteral("ms keyed before the header (VOX: the lead tone), 0 to 5000");
    case PttTail: return QStringLiteral("ms held after the last sample played, 0 to 5000");
    case Callsign:
        return QStringLiteral("Up to %1 letters, digits and '/'; sent by the CW ID and the FSK ID")
            .arg(kMaxCallsignLength);
    case CwWpm:
        return QStringLiteral("Words per minute of the CW ID, %1 to %2").arg(number(kMinimumCwWpm), number(kMaximumCwWpm));
    case CwTone:
        return QStringLiteral("Tone of the CW ID in Hz, %1 to %2").arg(number(kMinimumCwToneHz), number(kMaximumCwToneHz));
    default: return {};
    }
}

// The row kind shown at row: with the bottom toolbar, its own "Help" button leads to the
// help screen, and the row is left out. -1 for no row.
int kindOfRow(int row) {
    const bool help = !(theViewController && theViewController->hasBottomToolbar());
    if (row < 0 || row > kLastRow - (help ? 0 : 1)) return -1;
    return help || row < Help ? row : row + 1;
}

} // namespace

SetupTableViewController::SetupTableViewController(QWidget* parent) : TableScreen(parent) {
    NavigationStack::setTitle(this, QStringLiteral("Setup"));
    // The desktop window has no store to review in.
    if (theViewController && !theViewController->isDesktop() && reviewLinkOffered(theViewController->defaults())) {
        reviewBarButton = makeBarButton(QStringLiteral("Review"));
        connect(reviewBarButton, &QToolButton::clicked, this, [this] { reviewButton(reviewBarButton); });
        NavigationStack::setRightItems(this, {reviewBarButton.data()});
    }
    reloadData();
}

void SetupTableViewController::showEvent(QShowEvent* event) {
    TableScreen::showEvent(event);
    if (event->spontaneous()) return;
    sstvLog("SetupTableViewController viewWillAppear");
    // The switches follow the flags, which the tablet's main screen may have changed.
    reloadData();
    sstvLog("SetupTableViewController viewDidAppear");
}

int SetupTableViewController::numberOfRows() {
    return theViewController && theViewController->hasBottomToolbar() ? kLastRow : kLastRow + 1;
}

int SetupTableViewController::rowTitled(const QString& title) const {
    for (int r = 0; r < rowCount(); ++r) {
        const QString text = rowText(r);
        if (text == title || text.startsWith(title + QStringLiteral(": "))) return r;
    }
    return -1;
}

TableScreen::Cell SetupTableViewController::cellForRow(int row) {
    Cell cell;
    const int kind = kindOfRow(row);
    if (kind < 0) return cell;
    cell.text = QString::fromLatin1(kTitles[kind]);
    if (isHeading(kind)) {
        cell.font = font();
        cell.font.setBold(true);
        cell.fontSet = true;
    } else if (isSwitch(kind)) {
        auto* s = new ToggleSwitch();
        s->setProperty(kTagProperty, kind);
        // Touched, not focused: a focused switch would keep its row highlighted.
        s->setFocusPolicy(Qt::NoFocus);
        s->setOn(flagForTag(kind));
        connect(s, &ToggleSwitch::clicked, this, [this, s] { switchChanged(s); });
        cell.accessoryView = s;
    } else {
        const QString value = valueText(kind);
        if (!value.isEmpty()) cell.text += QStringLiteral(": ") + value;
        cell.accessory = Accessory::DisclosureIndicator;
    }
    return cell;
}

void SetupTableViewController::switchChanged(ToggleSwitch* sender) {
    if (!sender) return;
    const int tag = sender->property(kTagProperty).toInt();
    const bool on = sender->isOn();
    sstvLog("The switch %d is %s", tag, on ? "ON" : "OFF");
    setFlagForTag(tag, on);
}

void SetupTableViewController::didSelectRow(int row) {
    tableView()->clearSelection();
    switch (const int kind = kindOfRow(row)) {
    case DefaultPhase:
        if (theViewController) theViewController->zeroPhaseButton(this);
        popToMainScreen();
        break;
    case DefaultSkew:
        if (theViewController) theViewController->zeroSkewButton(this);
        popToMainScreen();
        break;
    case OtherApps: otherAppsButton(this); break;
    case Help: helpButton(this); break;
    case TransmitLevel:
    case PttMethodRow:
    case PttLead:
    case PttTail:
    case Callsign:
    case CwWpm:
    case CwTone: pushEntry(kind); break;
    default: break;
    }
}

void SetupTableViewController::pushEntry(int kind) {
    NavigationStack* nav = NavigationStack::of(this);
    if (!nav || !theViewController) return;
    auto* entry = new SettingEntryViewController(QString::fromLatin1(kTitles[kind]), entryHint(kind), entryText(kind),
                                                 [kind](const QString& text) { return storeEntry(kind, text); });
    nav->push(entry);
}

void SetupTableViewController::popToMainScreen() {
    NavigationStack* nav = NavigationStack::of(this);
    if (nav && nav->topScreen() == this) nav->pop();
}

void SetupTableViewController::helpButton(QObject*) { pushHelpScreen(this); }

void SetupTableViewController::otherAppsButton(QObject*) { pushOtherAppsScreen(this); }

void SetupTableViewController::reviewButton(QObject*) {
    if (theViewController) openReviewPage(theViewController->defaults());
}

} // namespace corvilux
