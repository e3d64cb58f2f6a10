#pragma once

// The web remote: a page for a phone or a tablet with a control for every command word,
// generated from the command-word table when first asked for, and the script and style
// sheet it loads (built into the program, so the page needs nothing but lcdwall-serve).
// Each control that sends carries its command words in a data-command attribute.

#include <span>
#include <string>
#include <string_view>

struct PageFile {
    std::string_view path;  // "/", "/remote.js"
    std::string_view contentType;
    const std::string& (*body)();
};

// Every file of the page.
std::span<const PageFile> PageFiles();
// The file served at `path`, or nullptr.
const PageFile* FindPageFile(std::string_view path);

// A label in both languages, for the page and its tests.
struct PageLabel {
    std::string_view chinese;
    std::string_view english;
};
// The label of a command word ("caption-size") or of one of its choices ("caption-size",
// "large"); nullptr when the page has none.
const PageLabel* CommandLabel(std::string_view word, std::string_view choice = {});
