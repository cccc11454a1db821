// The native dialogs' test seam: answers taken from a folder in queue order, questions recorded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shell/dialog_answers.hpp"

namespace wavelark::shell::dialog_answers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Tests the folder that answers in place of native dialogs. folder decides whether the seam is
// active, and take uses up one queued file, checks that it was meant for the dialog being asked,
// and returns the answer as JSON text or an error. Questions are logged to asked.jsonl in the same
// folder. Each test queues its files in an AnswersDir, which removes its tree when it goes out of
// scope.
struct AnswersDir {
  fs::path path;
  AnswersDir() {
    char pattern[] = "/tmp/wavelark-answers-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~AnswersDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // The temporary stream closes when the statement ends, so the file is complete before take looks
  // for it.
  void queue(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
};

TEST(DialogAnswers, OnlyAnAutomationLaunchWithAFolderHasTheSeam) {
  EXPECT_TRUE(folder(false, "/tmp/answers").empty());
  EXPECT_TRUE(folder(true, nullptr).empty());
  EXPECT_TRUE(folder(true, "").empty());
  EXPECT_EQ(folder(true, "/tmp/answers"), fs::path("/tmp/answers"));
}

TEST(DialogAnswers, AnswersComeInNameOrderAndEachOnce) {
  AnswersDir dir;
  // Queued in reverse on purpose: the order must come from the file names and not from creation
  // time.
  dir.queue("000002.json", R"({"dialog":"message","answer":false})");
  dir.queue("000001.json", R"({"dialog":"open","answer":"/tmp/clip.mp4"})");
  // The result is JSON text, so a path keeps its quotes while false stands bare.
  EXPECT_EQ(take(dir.path, "open", json::object()).value(), "\"/tmp/clip.mp4\"");
  EXPECT_EQ(take(dir.path, "message", json{{"message", "Delete?"}}).value(), "false");
  const auto empty = take(dir.path, "save", json::object());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "no test answer is queued for the save dialog");

  std::ifstream asked(dir.path / "asked.jsonl");
  std::vector<json> lines;
  for (std::string line; std::getline(asked, line);) lines.push_back(json::parse(line));
  // Three lines for two answers: the save question is recorded although nothing was queued for it.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["dialog"], "message");
  EXPECT_EQ(lines[1]["args"]["message"], "Delete?");
}

TEST(DialogAnswers, AWrongOrBrokenAnswerIsAnErrorAndIsUsedUp) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"dialog":"save","answer":null})",
       "the queued test answer is for the save dialog, but the open dialog was asked"},
      {R"(["/tmp/a"])", "the test answer 000001.json is not {\"dialog\": …, \"answer\": …}"},
      {R"({"dialog":"open"})", "the test answer 000001.json is not {\"dialog\": …, \"answer\": …}"},
  };
  for (const auto& c : cases) {
    AnswersDir dir;
    dir.queue("000001.json", c.text);
    const auto r = take(dir.path, "open", json::object());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
    // A rejected file must be gone as well, or it would be taken again for the next question.
    EXPECT_FALSE(fs::exists(dir.path / "000001.json"));
  }
}

}  // namespace
}  // namespace wavelark::shell::dialog_answers
