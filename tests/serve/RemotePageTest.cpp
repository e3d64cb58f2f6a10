// The web remote as served: every control's words parse as lcdwall-send's do, every
// command word and choice has a control, each control has a name in both languages, and
// the page loads nothing from elsewhere, and each control marked from the kept state names
// the value its own frame sets.

#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "device_link/CommandWords.h"
#include "device_link/LineState.h"
#include "serve/RemotePage.h"
#include "wall/Formats.h"

using device_link::ArgumentWord;
using device_link::CommandWord;
using device_link::CommandWords;
using device_link::ParseCommandWords;
using device_link::WordParse;

namespace {

std::string Page() {
    return FindPageFile("/")->body();
}

std::vector<std::string> Matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

std::vector<std::string_view> Words(const std::string& text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        words.push_back(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

TEST(RemotePage, EveryDataCommandParsesAndEveryCommandWordHasAControl) {
    const std::vector<std::string> commands = Matches(Page(), "data-command=\"([^\"]*)\"");
    std::set<std::string> covered;  // "word" and "word choice"
    for (const std::string& command : commands) {
        std::vector<std::string_view> words = Words(command);
        // The caption's Send takes its text from the box named caption.
        if (command == "caption") {
            words.push_back("Welcome");
        }
        const WordParse parse = ParseCommandWords(words);
        ASSERT_TRUE(parse.ok()) << command << ": " << parse.error;
        ASSERT_EQ(parse.commands.size(), 1u) << command;
        covered.insert(std::string(words[0]));
        if (words.size() == 2) {
            covered.insert(command);
        }
    }
    for (const CommandWord& row : CommandWords()) {
        EXPECT_TRUE(covered.count(std::string(row.word))) << row.word << " has no control";
        for (const ArgumentWord& choice : row.choices) {
            const std::string words = std::string(row.word) + " " + std::string(choice.word);
            EXPECT_TRUE(covered.count(words)) << words << " has no control";
        }
    }
    EXPECT_NE(Page().find("name=\"caption\""), std::string::npos);
}

// The page marks a control when the state's value named by its data-state equals its
// data-value: so sending the control's own frame must leave exactly that value, and every
// control that sets a value the wall keeps (on/off pairs, choices) must carry a mark.
TEST(RemotePage, EachMarkNamesTheValueItsOwnFrameSets) {
    const std::regex button("<button[^>]*data-command=\"([^\"]*)\"[^>]*>");
    const std::regex state("data-state=\"([^\"]*)\" data-value=\"([^\"]*)\"");
    const std::string page = Page();
    std::set<std::string> marked;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), button);
         it != std::sregex_iterator(); ++it) {
        const std::string tag = (*it)[0].str();
        const std::string command = (*it)[1].str();
        if (command == "caption") {  // chunks of a text typed; the page shows it in words
            continue;
        }
        const WordParse parse = ParseCommandWords(Words(command));
        ASSERT_TRUE(parse.ok() && parse.commands[0].frame) << command;
        // The values the frame sets are those it stamps.
        device_link::LineState line;
        const std::vector<std::string> set =
            line.Written(parse.commands[0].frame->bytes(), "web", 1);
        std::smatch mark;
        const bool hasMark = std::regex_search(tag, mark, state);
        const bool keepsValue = set.size() == 1 && set[0] != "keys" && set[0] != "key_count" &&
                                set[0] != "merge_single_count" && set[0] != "scaler" &&
                                set[0] != "cut";
        ASSERT_EQ(hasMark, keepsValue) << command << " sets " << (set.empty() ? "" : set[0]);
        if (!hasMark) {
            continue;
        }
        EXPECT_EQ(mark[1].str(), set[0]) << command;
        for (const auto& [name, value] : StateValuesJson(line.Snapshot().wall)) {
            if (name == mark[1].str()) {
                EXPECT_EQ(value, mark[2].str()) << command;
            }
        }
        marked.insert(command);
    }
    // Among them, both of each on/off pair and the choices of the caption.
    for (const char* command : {"caption-on", "caption-off", "led-on", "led-off",
                                "caption-size large", "caption-background silver"}) {
        EXPECT_TRUE(marked.count(command)) << command;
    }
}

TEST(RemotePage, EveryControlHasANameInBothLanguages) {
    const std::string page = Page();
    // A button's name is its text, or its aria-label when it shows only a colour.
    for (const std::string& button : Matches(page, "(<button[^>]*>[^<]*</button>)")) {
        const bool text = std::regex_search(button, std::regex(">[^<\\s][^<]*</button>"));
        const bool label = button.find("aria-label=\"") != std::string::npos;
        EXPECT_TRUE(text || label) << button;
        const bool bilingual = (button.find("data-zh=\"") != std::string::npos &&
                                button.find("data-en=\"") != std::string::npos) ||
                               (button.find("data-label-zh=\"") != std::string::npos &&
                                button.find("data-label-en=\"") != std::string::npos);
        EXPECT_TRUE(bilingual) << button;
        EXPECT_EQ(button.find("\"?\""), std::string::npos) << "a label is missing: " << button;
    }
    // Inputs are labelled by an enclosing label or one that names them.
    for (const std::string& id : Matches(page, "<(?:input|select)[^>]* id=\"([^\"]+)\"")) {
        EXPECT_NE(page.find("for=\"" + id + "\""), std::string::npos) << id;
    }
    const std::size_t inputs = Matches(page, "(<input)").size();
    const std::size_t labelled = Matches(page, "(<label><span[^>]*>[^<]+</span><input)").size() +
                                 Matches(page, "(<input[^>]* id=)").size();
    EXPECT_EQ(labelled, inputs);
    for (const CommandWord& row : CommandWords()) {
        EXPECT_NE(CommandLabel(row.word), nullptr) << row.word;
    }
}

TEST(RemotePage, LoadsNothingFromElsewhere) {
    for (const PageFile& file : PageFiles()) {
        const std::string body = file.body();
        EXPECT_FALSE(body.empty()) << file.path;
        for (const char* outside : {"http://", "https://", "src=\"//", "href=\"//", "@import"}) {
            EXPECT_EQ(body.find(outside), std::string::npos) << file.path << " holds " << outside;
        }
    }
}

}  // namespace
