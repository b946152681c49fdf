// The main screen's persisted settings: read once while the screen is built, written
// when the application terminates; the receiver and transmit switches are written the
// moment they change.
#include <QApplication>

#include <cmath>
#include <limits>

#include "common/Log.h"
#include "platform/UserDefaults.h"
#include "receiver/Adjustments.h"
#include "screens/Controls.h"
#include "screens/main/ViewController.h"

namespace corvilux {
namespace {

// A stored float as a 32-bit offset, truncated toward zero; a value beyond the 32-bit
// range (or not a number, from a hand-edited file) is limited instead of overflowing.
int32_t truncatedOffset(float stored) {
    if (std::isnan(stored)) return 0;
    if (stored >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
    if (stored <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(stored);
}

} // namespace

void ViewController::loadDefaults() {
    UserDefaults& d = *environment_.defaults;
    SSTVEngine& e = *engine_;

    e.receiver().setAutoType(!d.boolForKey(QStringLiteral("autoTypeControl")));
    if (autoTypeControl) autoTypeControl->setOn(e.receiver().autoType());
    e.receiver().setAutoStart(!d.boolForKey(QStringLiteral("autoControl")));
    if (autoControl) autoControl->setOn(e.receiver().autoStart());
    e.receiver().setAutoSave(d.boolForKey(QStringLiteral("autoSaveControl")));
    if (autoSaveControl) autoSaveControl->setOn(e.receiver().autoSave());
    e.setSaveToPhotos(d.boolForKey(QStringLiteral("saveToPhotos")));
    if (saveToPhotosControl) saveToPhotosControl->setOn(e.saveToPhotos());

    // Both off unless set in the settings file: the twenty modes, each with today's line layout.
    allModes_ = d.boolForKey(QStringLiteral("allModes"));
    e.setStandardTiming(d.boolForKey(QStringLiteral("standardTiming")));
    // Off unless set in the settings file: the receiver's improvements (checked headers, the
    // ten-tone header search) stay on.
    autoAlign_ = !d.boolForKey(QStringLiteral("classicReceiver"));
    if (!autoAlign_) e.receiver().setOptions(ReceiverOptions::classic());
    if (autoAlignControl) autoAlignControl->setOn(autoAlign_);

    e.receiver().setSSTVOffset(truncatedOffset(d.floatForKey(QStringLiteral("sstvPhaseSlider"))));

    if (sstvSkewSlider) {
        sstvSkewSlider->setValue(d.floatForKey(QStringLiteral("sstvSkewSlider")));
        e.setSSTVSkew(skewFromSlider(sstvSkewSlider->value()));
    }
    sstvLog("sstvSkew %g", e.sstvSkew());

    if (sstvPhaseSlider) sstvPhaseSlider->setValue(static_cast<float>(e.receiver().sstvOffset()));

    const int stored = d.integerForKey(QStringLiteral("visCode"));
    e.setVISCode(stored >= 1 && stored <= 255 ? stored : kDefaultVISCode);

    if (!registeredForTermination_) {
        registeredForTermination_ = true;
        connect(qApp, &QCoreApplication::aboutToQuit, this, &ViewController::applicationWillTerminate);
    }
}

void ViewController::setAutoAlign(bool on) {
    autoAlign_ = on;
    engine_->receiver().setOptions(on ? ReceiverOptions{} : ReceiverOptions::classic());
    if (autoAlignControl) autoAlignControl->setOn(on);
    environment_.defaults->setBool(QStringLiteral("classicReceiver"), !on);
    environment_.defaults->synchronize();
    sstvLog("autoAlign %d", on ? 1 : 0);
}

void ViewController::autoAlignButton(ToggleSwitch* sender) { setAutoAlign(sender && sender->isOn()); }

void ViewController::setAllModes(bool on) {
    allModes_ = on;
    // While sending, the button is the way back to receiving and stays as it is.
    if (transmitState_ == TransmitState::Receiving) enableDisableTxButton();
    environment_.defaults->setBool(QStringLiteral("allModes"), on);
    environment_.defaults->synchronize();
    sstvLog("allModes %d", on ? 1 : 0);
}

void ViewController::setStandardTiming(bool on) {
    engine_->setStandardTiming(on);
    environment_.defaults->setBool(QStringLiteral("standardTiming"), on);
    environment_.defaults->synchronize();
    sstvLog("standardTiming %d", on ? 1 : 0);
}

void ViewController::saveDefaults() {
    UserDefaults& d = *environment_.defaults;
    const SSTVEngine& e = *engine_;
    d.setInteger(QStringLiteral("visCode"), e.visCode());
    d.setFloat(QStringLiteral("sstvPhaseSlider"), static_cast<float>(e.receiver().sstvOffset()));
    d.setFloat(QStringLiteral("sstvSkewSlider"), sstvSkewSlider ? sstvSkewSlider->value() : 0.0f);
    d.setBool(QStringLiteral("autoTypeControl"), !e.receiver().autoType());
    d.setBool(QStringLiteral("autoControl"), !e.receiver().autoStart());
    d.setBool(QStringLiteral("autoSaveControl"), e.receiver().autoSave());
    d.setBool(QStringLiteral("saveToPhotos"), e.saveToPhotos());
    d.synchronize();
}

} // namespace corvilux
