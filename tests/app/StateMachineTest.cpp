// The two states the bar buttons show: Start/Stop and Tx/Rx, and which modes may be
// transmitted.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include <set>

#include "AppHarness.h"
#include "platform/audio/SoundCapture.h"
#include "screens/main/MainAudio.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "support/EngineProbe.h"
#include "screens/transmit/TransmitTableViewController.h"
#include "platform/audio/SoundPlayback.h"
#include "support/PulseServer.h"

namespace corvilux::test {
namespace {

// The worker takes no block while held, so the state a button set can be read back, and
// it posts nothing: the test may post in its place (the queue has one producer).
struct HeldReceiver {
    explicit HeldReceiver(SSTVEngine& e) : engine(e) {
        engine.receiver().setHoldReceiver(true);
        processEvents(150); // a pass under way ends
    }
    ~HeldReceiver() { engine.receiver().setHoldReceiver(false); }
    SSTVEngine& engine;
};

TEST(StateMachine, StartStopToggles) {
    AppHarness app;
    ViewController& vc = app.vc();
    HeldReceiver held(vc.engine());
    auto& state = ReceiverProbe::state(vc.engine()).demod.decodeState;

    vc.startStopBarButton->click();
    EXPECT_EQ(state.load(), 22);
    EXPECT_EQ(vc.startStopBarButton->text(), "Stop");
    vc.startStopBarButton->click();
    EXPECT_EQ(state.load(), 0);
    EXPECT_EQ(vc.startStopBarButton->text(), "Start");

    // A picture that began on its own shows "Stop"; one press only re-arms the wait.
    vc.engine().poster().postKind(MessageKind::setStartButtonToStop);
    processEvents();
    EXPECT_EQ(vc.startStopBarButton->text(), "Stop");
    state.store(25);
    vc.startStopBarButton->click();
    EXPECT_EQ(state.load(), 0);
    EXPECT_EQ(vc.startStopBarButton->text(), "Start");

    // The transmit menu's stop does not retitle the button.
    vc.startStopBarButton->click();
    vc.stopButton(nullptr);
    EXPECT_EQ(state.load(), 0);
    EXPECT_EQ(vc.startStopBarButton->text(), "Stop");
}

// The titles show the states and no longer hold them: a button retitled behind the
// controller's back changes neither what a press does nor the state.
TEST(StateMachine, TheTitlesFollowTheStatesNotTheOtherWayRound) {
    AppHarness app;
    ViewController& vc = app.vc();
    HeldReceiver held(vc.engine());
    auto& state = ReceiverProbe::state(vc.engine()).demod.decodeState;

    vc.txRxBarButton->setText(QStringLiteral("Rx"));
    {
        LogCapture log;
        vc.switchToRxMode(nullptr);
        EXPECT_NE(log.text().find("Already in Rx mode"), std::string::npos);
    }
    EXPECT_EQ(vc.transmitState(), TransmitState::Receiving);
    vc.txRxBarButton->click();
    processEvents();
    EXPECT_NE(qobject_cast<TransmitTableViewController*>(app.window().topScreen()), nullptr)
        << "receiving: Tx opens the transmit menu whatever the button reads";
    app.window().pop();
    processEvents();

    vc.startStopBarButton->setText(QStringLiteral("Stop"));
    vc.startStopBarButton->click();
    EXPECT_EQ(state.load(), 22) << "the state was Start, so the press starts a picture";
    EXPECT_EQ(vc.receptionControl(), ReceptionControl::Stop);
    EXPECT_EQ(vc.startStopBarButton->text(), "Stop");
    vc.startStopBarButton->click();
    EXPECT_EQ(vc.receptionControl(), ReceptionControl::Start);
    EXPECT_EQ(vc.startStopBarButton->text(), "Start");
}

TEST(StateMachine, PostedMessagesReachTheirControls) {
    AppHarness app;
    ViewController& vc = app.vc();
    HeldReceiver held(vc.engine());
    vc.sstvPhaseSlider->setValue(300);
    vc.engine().poster().postTitle("Mode: SSTV Decode: Getting Picture");
    vc.engine().poster().postKind(MessageKind::ShowPhaseZero);
    vc.engine().setVISCode(8);
    vc.engine().poster().postKind(MessageKind::DoSetVISMenu);
    processEvents();
    EXPECT_EQ(vc.statusLabel->text(), "Mode: SSTV Decode: Getting Picture");
    EXPECT_EQ(vc.sstvPhaseSlider->value(), 0.0f);
    EXPECT_EQ(vc.modeBarButton->text(), "Robot 36C");
    vc.engine().setVISCode(94);
    vc.engine().poster().postKind(MessageKind::DoSetVISMenu);
    processEvents();
    EXPECT_EQ(vc.modeBarButton->text(), "PD 290");
    EXPECT_FALSE(vc.txRxBarButton->isEnabled());
}

TEST(StateMachine, TxOpensTheMenuAndTransmitsOnlyWithAPicture) {
    AppHarness app;
    ViewController& vc = app.vc();
    vc.txRxBarButton->click();
    ASSERT_EQ(app.window().depth(), 2);
    auto* menu = qobject_cast<TransmitTableViewController*>(app.window().topScreen());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(app.window().bar()->title(), "Transmit");
    EXPECT_FALSE(menu->rows().contains(TransmitTableViewController::Row::TransmitImage));
    EXPECT_EQ(menu->rowText(0), "Select Image File from Roll");
    EXPECT_EQ(vc.txRxBarButton->text(), "Tx"); // pressing Tx changes nothing else

    menu->imagePickerControllerDidFinishPickingMedia({testPicture(200, 150), 0});
    const int transmit = int(menu->rows().indexOf(TransmitTableViewController::Row::TransmitImage));
    ASSERT_GE(transmit, 0);
    EXPECT_EQ(menu->rowText(transmit), "Transmit Image");
    EXPECT_EQ(vc.theImageToSend.theImageToSend.size(), QSize(200, 150));
}

TEST(StateMachine, TxRxTitlesAndAlreadyInMode) {
    AppHarness app;
    ViewController& vc = app.vc();
    {
        LogCapture log;
        vc.switchToRxMode(nullptr);
        EXPECT_NE(log.text().find("Already in Rx mode"), std::string::npos);
    }
    EXPECT_EQ(vc.txRxBarButton->text(), "Tx");
    if (!soundServerRunning()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("no sound server to transmit through");

    vc.setImage({testPicture(320, 256), 0});
    vc.switchToTxMode(nullptr);
    EXPECT_EQ(vc.txRxBarButton->text(), "Rx");
    EXPECT_FALSE(vc.recordState->isRunning());
    EXPECT_TRUE(vc.audio().playback().isRunning());
    EXPECT_TRUE(vc.engine().sendingSSTVPic());
    {
        LogCapture log;
        vc.switchToTxMode(nullptr);
        EXPECT_NE(log.text().find("Already in Tx mode"), std::string::npos);
    }
    EXPECT_EQ(vc.txRxBarButton->text(), "Rx");

    // A receive-only mode chosen while transmitting disables the button titled "Rx".
    vc.setSSTVMode(94);
    EXPECT_FALSE(vc.txRxBarButton->isEnabled());
    vc.setSSTVMode(60);

    vc.txRxBarButton->click(); // Rx: back to receiving
    EXPECT_EQ(vc.txRxBarButton->text(), "Tx");
    EXPECT_FALSE(vc.engine().sendingSSTVPic());
    EXPECT_FALSE(vc.audio().playback().isRunning());
    EXPECT_TRUE(vc.recordState->isRunning());

    // The worker's late end notice after the user's Rx only logs; the clean-up still runs
    // (it waits for a worker still in its encoding loop).
    HeldReceiver held(vc.engine());
    LogCapture log;
    vc.engine().poster().postKind(MessageKind::switchToRxMode);
    vc.engine().poster().postKind(MessageKind::cleanUpFromSendingSSTV);
    processEvents();
    EXPECT_NE(log.text().find("Already in Rx mode"), std::string::npos);
    EXPECT_NE(log.text().find("cleanUpFromSendingSSTV"), std::string::npos);
    EXPECT_TRUE(TransmitterProbe::state(vc.engine()).encoder.rawInput.empty());
}

TEST(StateMachine, TxEnabledExactlyForTheTransmittableModes) {
    AppHarness app;
    ViewController& vc = app.vc();
    const std::set<int32_t> transmittable{2, 4, 6, 8, 10, 12, 14, 18, 22, 30, 32, 36, 40, 44, 48, 52, 56, 60, 76, 126};
    int enabled = 0;
    for (int32_t code : listedVISCodes(vc.engine().sstvModes())) {
        vc.setSSTVMode(code);
        EXPECT_EQ(vc.txRxBarButton->isEnabled(), transmittable.count(code) == 1) << code;
        EXPECT_EQ(vc.modeBarButton->text(), QString::fromLatin1(vc.engine().sstvModes()[size_t(code)].name));
        enabled += vc.txRxBarButton->isEnabled();
    }
    EXPECT_EQ(enabled, 20);

    // A code with no mode keeps the current one.
    vc.setSSTVMode(76);
    vc.setSSTVMode(1);
    EXPECT_EQ(vc.engine().visCode(), 76);
    EXPECT_EQ(vc.modeBarButton->text(), "Scottie DX");
    EXPECT_TRUE(vc.txRxBarButton->isEnabled());
}

TEST(StateMachine, VolumeIndicatorShowsTheLevel) {
    AppHarness app;
    ViewController& vc = app.vc();
    vc.setVolumeIndicator(0.5f);
    EXPECT_EQ(vc.volumeProgress->value(), ViewController::kVolumeSteps / 2);
    vc.setVolumeIndicator(0.0f);
    EXPECT_EQ(vc.volumeProgress->value(), 0);
}

} // namespace
} // namespace corvilux::test
