// The command words against the window: each window control, clicked on the real widget,
// puts on a pseudo-terminal exactly the frames and pauses its words give, and every word
// has its control. The command line and the window can therefore never drift apart.

#include "device_link/CommandWords.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "WindowFixture.h"
#include "device_link/FrameSender.h"
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "windows/TrackBar.h"

using device_link::ArgumentKind;
using device_link::ArgumentWord;
using device_link::CommandWord;
using device_link::CommandWords;
using device_link::FrameSink;
using device_link::ParseCommandWords;
using device_link::SendFrame;
using device_link::SendWordCommand;
using device_link::WordCommand;
using device_link::WordParse;

namespace {

using testing_support::Bytes;
using testing_support::HexText;
using testing_support::PseudoTerminal;
using testing_support::WindowTest;

// Keeps every frame handed to it, in the order sent, and always reports success. This lets the
// words' frames be built without a port and compared with what the window puts on the line.
class RecordingSink : public FrameSink {
  public:
    bool SendFrame(const unsigned char* bytes, int length) override {
        // Appends exactly `length` bytes from `bytes`, so a zero length adds nothing.
        bytes_.insert(bytes_.end(), bytes, bytes + length);
        return true;
    }
    Bytes bytes_;
};

// Splits on single blanks. "caption-size large" gives {"caption-size", "large"}, and an empty
// string gives no words at all. A trailing blank adds nothing, but a leading blank or two blanks
// in a row give an empty word.
std::vector<std::string> SplitWords(const std::string& words) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < words.size()) {
        // `find` returns npos once no blank is left. Taking the minimum with the size makes the
        // last word run to the end of the string.
        const std::size_t end = std::min(words.find(' ', pos), words.size());
        out.push_back(words.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// One window control and the command words its click must match.
struct ControlWords {
    const char* window;  // "main" or "remote"
    const char* control;
    const char* words;  // blank-separated; the caption text and LED values are added
};

// clang-format off
const ControlWords kControls[] = {
    {"main", "Button2", "caption-on"},
    {"main", "Button3", "caption-off"},
    {"main", "Button4", "caption-size small"},
    {"main", "Button5", "caption-size middle"},
    {"main", "Button6", "caption-size large"},
    {"main", "Button7", "caption-position top"},
    {"main", "Button8", "caption-position bottom"},
    {"main", "Button9", "caption-speed still"},
    {"main", "Button10", "caption-speed middle"},
    {"main", "Button11", "caption-speed fast"},
    {"main", "BitBtn1", "caption-colour red"},
    {"main", "BitBtn2", "caption-colour green"},
    {"main", "BitBtn3", "caption-colour yellow"},
    {"main", "BitBtn4", "caption-colour violet"},
    {"main", "BitBtn5", "caption-colour black"},
    {"main", "BitBtn6", "caption-colour white"},
    {"main", "BitBtn7", "caption-background red"},
    {"main", "BitBtn8", "caption-background green"},
    {"main", "BitBtn9", "caption-background yellow"},
    {"main", "BitBtn10", "caption-background violet"},
    {"main", "BitBtn11", "caption-background black"},
    {"main", "BitBtn12", "caption-background white"},
    {"main", "BitBtn13", "caption-background silver"},
    {"main", "Button1", "merge-single"},
    {"main", "CheckBox1", "led-on"},   // clicked while unticked; unlocks the two below
    {"main", "Button29", "led-scaler"},
    {"main", "Button30", "led-cut"},
    {"main", "CheckBox1", "led-off"},  // clicked while ticked
    {"main", "Button12", "caption"},
    {"remote", "Button1", "key input"},
    {"remote", "Button2", "key up"},
    {"remote", "Button3", "key down"},
    {"remote", "Button4", "key right"},
    {"remote", "Button5", "key left"},
    {"remote", "Button6", "key ok"},
    {"remote", "Button7", "key exit"},
    {"remote", "Button8", "key menu"},
    {"remote", "Button9", "merge-single"},
};
// clang-format on

class CommandWordsAgainstWindow : public WindowTest {
  protected:
    // The name com1 is linked to the pseudo-terminal before Start, so the window lists it when it
    // starts. The connect click must then leave the port open, or the test stops here.
    void Connect() {
        ports.Link("com1", wall.SlavePath());
        Start();
        Click(form->com_connect);
        ASSERT_TRUE(SerialPort.IsOpened());
    }

    // A window of "main" searches the main form, and any other value searches the remote window.
    // The result is null when no child has that object name.
    QWidget* Find(const ControlWords& c) {
        QWidget* root =
            std::string(c.window) == "main" ? static_cast<QWidget*>(form.get()) : remote.get();
        return root->findChild<QWidget*>(c.control);
    }

    // The words in full, with what the window holds at the moment: its caption text, its
    // LED values.
    std::vector<std::string> FullWords(const ControlWords& c) {
        // The table's words, with the window's current values appended for the commands that carry
        // them. "caption" with the box holding "Welcome......" becomes {"caption",
        // "Welcome......"}.
        std::vector<std::string> words = SplitWords(c.words);
        const std::string_view command = words.front();
        if (command == "caption") {
            words.push_back(form->text_edit->text().toStdString());
        } else if (command == "led-scaler") {
            // Appended in the order X, Y, width, height, as signed decimal text, so a ScalerY of
            // -1 gives the word "-1".
            for (const std::int32_t v :
                 {form->ScalerX, form->ScalerY, form->ScalerWidth, form->ScalerHeight}) {
                words.push_back(std::to_string(v));
            }
        } else if (command == "led-cut") {
            for (const std::int32_t v : {form->CutX, form->CutY, form->CutWidth, form->CutHeight}) {
                words.push_back(std::to_string(v));
            }
        }
        return words;
    }

    // What the words give, through the same sender and pauses the program uses.
    Bytes FramesOfWords(const std::vector<std::string>& words, std::vector<unsigned>& pauses) {
        // The views point into `words`, which outlives the parse, so they stay valid for this
        // whole function.
        const std::vector<std::string_view> views(words.begin(), words.end());
        const WordParse parse = ParseCommandWords(views);
        EXPECT_TRUE(parse.ok()) << parse.error;
        // Each row in the table must come out as exactly one command.
        EXPECT_EQ(parse.commands.size(), 1u);
        RecordingSink sink;
        // The fixture's pause record is cleared first, so the out-parameter (which hides the
        // member, hence `this->`) gets only the pauses of these words.
        this->pauses.Clear();
        for (const WordCommand& command : parse.commands) {
            SendWordCommand(sink, command);
        }
        pauses = this->pauses.Pauses();
        return sink.bytes_;
    }

    // Clicks the control and compares the line and the pauses with the words'.
    void ExpectSameAsWords(const ControlWords& c) {
        // The table row is expanded with the live values before anything is sent, so the click and
        // the words see the same caption and LED values.
        const std::vector<std::string> words = FullWords(c);
        std::string joined;
        for (const std::string& w : words) {
            // Each word is cut to 40 characters, so the trace for a 500-character caption stays
            // readable.
            joined += (joined.empty() ? "" : " ") + w.substr(0, 40);
        }
        SCOPED_TRACE(std::string(c.window) + "." + c.control + " = " + joined);
        QWidget* control = Find(c);
        ASSERT_NE(control, nullptr);
        std::vector<unsigned> wordPauses;
        const Bytes expected = FramesOfWords(words, wordPauses);
        // If nothing were expected, the byte and pause comparisons below would pass without
        // testing anything.
        ASSERT_FALSE(expected.empty());
        // Cleared again because FramesOfWords has just recorded its own pauses; only the click's
        // pauses are compared.
        pauses.Clear();
        Click(control);
        // Reads exactly as many bytes as the words give. Any extra bytes are caught later by the
        // emptiness check in the test.
        EXPECT_EQ(HexText(wall.ReadExactly(expected.size())), HexText(expected));
        EXPECT_EQ(pauses.Pauses(), wordPauses);
        // The key is the command word plus its argument only when there are exactly two words and
        // the command is not "caption". So "caption-size large" and "key input" are kept whole,
        // while "caption Welcome......" and led-cut with its four numbers give just "caption" and
        // "led-cut". This matches how the command table is flattened below.
        used_.insert(words.front() + (words.size() == 2 && words.front() != "caption"
                                          ? " " + words[1]
                                          : std::string()));
    }

    PseudoTerminal wall;
    std::set<std::string> used_;  // "caption-size large", "led-cut", "caption"
};

TEST_F(CommandWordsAgainstWindow, EveryControlSendsWhatItsWordsGiveAndEveryWordHasAControl) {
    Connect();
    // The caption row needs text in the box, or the caption command would send nothing and fail
    // the non-empty check.
    form->text_edit->setText(QStringLiteral("Welcome......"));
    for (const ControlWords& c : kControls) {
        ExpectSameAsWords(c);
    }
    // After every row, nothing must still be waiting on the line.
    EXPECT_TRUE(wall.ReadAvailable(100).empty());

    std::set<std::string> all;
    // Flattens the command table into the same key form as `used_`: a Choice row gives one key per
    // choice, and any other row gives its bare word.
    for (const CommandWord& row : CommandWords()) {
        if (row.kind == ArgumentKind::Choice) {
            for (const ArgumentWord& choice : row.choices) {
                all.insert(std::string(row.word) + " " + std::string(choice.word));
            }
        } else {
            all.insert(std::string(row.word));
        }
    }
    EXPECT_EQ(used_, all) << "a command word without a window control, or the other way";
}

TEST_F(CommandWordsAgainstWindow, LedRectanglesMatchForValuesOfEverySign) {
    Connect();
    TForm1& w = *form;
    // Ticking CheckBox1 sends the led-on frame and unlocks the LED controls. That frame is then
    // drained so it is not mistaken for a later one.
    Click(w.CheckBox1);
    wall.ReadAvailable(100);
    // Sliders somewhere inside, and values stepped below zero and past the slider's end.
    w.TrackBar_Scaler_X_Pos->SetPosition(33);
    w.TrackBar_Scaler_Y_Pos->SetPosition(0);
    Click(w.Button14);  // Y: 0 - 1
    w.TrackBar_Scaler_Width->SetPosition(100);
    Click(w.Button26);  // width: 1920 + 1
    w.TrackBar_Scaler_Height->SetPosition(1);
    w.TrackBar_Cut_X_Pos->SetPosition(0);
    for (int i = 0; i < 3; ++i) {
        Click(w.Button16);  // cut X: down to -3
    }
    w.TrackBar_Cut_Y_Pos->SetPosition(99);
    w.TrackBar_Cut_Width->SetPosition(7);
    w.Cut_Scaler_Height->SetPosition(100);
    // These confirm that the step buttons really pushed the values below zero before the frames
    // are compared.
    ASSERT_EQ(w.ScalerY, -1);
    ASSERT_EQ(w.CutX, -3);
    ExpectSameAsWords({"main", "Button29", "led-scaler"});
    ExpectSameAsWords({"main", "Button30", "led-cut"});
}

TEST_F(CommandWordsAgainstWindow, CaptionsMatchInAnyScriptAndAtTheLongestLength) {
    Connect();
    QString outsideTheBmp;
    // Each emoji is two UTF-16 units, so 250 of them make 500 units, the same length as the 500-x
    // caption.
    for (int n = 0; n < 250; ++n) {
        outsideTheBmp += QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units each
    }
    const QString texts[] = {
        QStringLiteral("中文字幕"),
        QString(500, u'x'),
        outsideTheBmp,
        QStringLiteral("  blanks  and # hash  "),
    };
    for (const QString& text : texts) {
        form->text_edit->setText(text);
        // Confirms the box kept the whole text, so the words and the click both see all of it.
        ASSERT_EQ(form->text_edit->text(), text);
        ExpectSameAsWords({"main", "Button12", "caption"});
    }
}

// The window and lcdwall-send on one port: whichever has it, the other is refused with the
// same reason, and the holder goes on undisturbed.
TEST_F(CommandWordsAgainstWindow, TheWindowAndTheCommandLineRefuseEachOther) {
    using testing_support::ChildOptions;
    using testing_support::ChildProcess;
    using testing_support::Describe;
    using testing_support::ExitStatus;
    // Both the window and lcdwall-send are expected to give this same reason when refused.
    const std::string inUse = wall.SlavePath() + " is in use by another program.";
    Connect();

    ChildOptions options;
    options.argv = {LCDWALL_SEND_EXECUTABLE, "--port", "COM1", "caption-on"};
    const testing_support::CommandResult refused = RunCommand(options, 30000);
    // While the window holds the port, the command line must exit with code 3, and its error text
    // must carry the shared reason.
    EXPECT_TRUE(refused.status.exited && refused.status.code == 3) << Describe(refused.status);
    EXPECT_EQ(refused.errorOutput, "lcdwall-send: cannot open COM1: " + inUse + "\n");
    Click(form->Button2);  // the window still has the line to itself
    EXPECT_EQ(HexText(wall.ReadExactly(8)), "FF 08 3B 01 00 78 79 FF");

    // Closes the window's hold on the port so the command line can take it.
    Click(form->com_connect);
    ASSERT_FALSE(SerialPort.IsOpened());
    // Ten chunks: two seconds of holding the port.
    options.argv = {LCDWALL_SEND_EXECUTABLE, "--port", "COM1", "caption", std::string(50, 'w')};
    ChildProcess sender(options);
    // The first 14-byte frame shows the command line already holds the port before the window
    // tries to open it.
    ASSERT_EQ(wall.ReadExactly(14, 10000).size(), 14u) << "lcdwall-send did not start sending";
    Click(form->com_connect);
    EXPECT_FALSE(SerialPort.IsOpened());
    // The window's refusal is told once, in a box carrying the shared reason.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "COM open error,please check it!\n" + inUse);
    const std::optional<ExitStatus> status = sender.WaitForExit(30000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->Clean()) << Describe(*status);
    // The other nine chunks, 9 × 14 = 126 bytes, still arrive after the window's attempt, so the
    // holder went on undisturbed.
    EXPECT_EQ(wall.ReadExactly(9 * 14).size(), 9u * 14);
}

}  // namespace
