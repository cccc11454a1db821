/*
 * Answers a dialog from files in a folder instead of showing it. take logs the question, picks the
 * first queued .json file by name, deletes it and returns its answer as JSON text if it is meant
 * for this dialog. The folder is the only state, so a call uses up at most one file and the next
 * call sees the rest.
 */
#include "shell/dialog_answers.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wavelark::shell::dialog_answers {

namespace {

using nlohmann::json;

constexpr std::uintmax_t kMaxAnswerBytes = 64 * 1024;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void record(const std::filesystem::path& dir, std::string_view dialog, const json& args) {
  std::ofstream out(dir / "asked.jsonl", std::ios::app);
  out << dump(json{{"dialog", dialog}, {"args", args}}) << '\n';
}

}  // namespace

std::filesystem::path folder(bool automation, const char* env_value) {
  if (!automation || !env_value || !*env_value) return {};
  return std::filesystem::path(env_value);
}

Result<std::string> take(const std::filesystem::path& dir, std::string_view dialog, const json& args) {
  // Logged before the search for an answer, so a question with nothing queued is still recorded.
  record(dir, dialog, args);
  std::error_code ec;
  std::vector<std::filesystem::path> queued;
  // asked.jsonl lies in the same folder, but its extension is .jsonl, so it is not taken for an
  // answer.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.is_regular_file(ec) && entry.path().extension() == ".json") queued.push_back(entry.path());
  if (ec) return fail(fmt::format("the test answers in {} cannot be read: {}", dir.string(), ec.message()));
  if (queued.empty()) return fail(fmt::format("no test answer is queued for the {} dialog", dialog));
  // Oldest means smallest path, not file time: 10.json comes before 2.json, so numbered names need
  // leading zeros.
  const auto oldest = *std::min_element(queued.begin(), queued.end());

  const auto size = std::filesystem::file_size(oldest, ec);
  if (ec || size > kMaxAnswerBytes)
    return fail(fmt::format("the test answer {} is unreadable or too big", oldest.string()));
  std::ifstream in(oldest, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Removed before its content is checked, so a malformed answer or one for another dialog is used
  // up and does not block the next call.
  std::filesystem::remove(oldest, ec);

  const json queued_answer = json::parse(text, nullptr, false);
  if (!queued_answer.is_object() || !queued_answer.contains("answer") || !queued_answer.contains("dialog") ||
      !queued_answer["dialog"].is_string())
    return fail(fmt::format("the test answer {} is not {{\"dialog\": …, \"answer\": …}}", oldest.filename().string()));
  if (queued_answer["dialog"].get<std::string>() != dialog)
    return fail(fmt::format("the queued test answer is for the {} dialog, but the {} dialog was asked",
                            queued_answer["dialog"].get<std::string>(), dialog));
  return dump(queued_answer["answer"]);
}

}  // namespace wavelark::shell::dialog_answers
