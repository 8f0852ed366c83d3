#include "platform/console/ConsoleDialogs.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Text.h"
#include "platform/Termination.h"

namespace twk {
namespace {

struct Choice {
  DialogResult button;
  const char* word;
  std::u16string label;
};

const char* WordOf(DialogResult button) {
  switch (button) {
    case DialogResult::Ok: return "ok";
    case DialogResult::Cancel: return "cancel";
    case DialogResult::Abort: return "abort";
    case DialogResult::Retry: return "retry";
    case DialogResult::Ignore: return "ignore";
    case DialogResult::Yes: return "yes";
    case DialogResult::No: return "no";
  }
  return "";
}

const char* IconName(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::Information: return "Information";
    case DialogIcon::Warning: return "Warning";
    case DialogIcon::Error: return "Error";
    case DialogIcon::Question: return "Question";
    case DialogIcon::None: break;
  }
  return "";
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  // A text of blanks alone has no first character to start from, and substr would throw on npos.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The number of a 1-based choice, or 0 when text is not one.
size_t ChoiceNumber(const std::string& text, size_t count) {
  // With one to three digits and nothing else, stoul can neither throw nor overflow: of five
  // choices "3" and "003" give 3, while "6", "0", "-1" and "1000" give 0.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  size_t n = std::stoul(text);
  return n >= 1 && n <= count ? n : 0;
}

// A question waits this long at most between two looks at a request to end the process.
constexpr auto kTerminationPoll = std::chrono::milliseconds(100);

// The lines of standard input, read by a thread of their own, so that a question can stop waiting
// for one when the process is asked to end (a read of a pipe or a terminal cannot be given up).
// One for the process: every console dialog shares it, and no line goes to two of them. The
// thread lives until the end of input or of the process.
class StandardInputLines {
 public:
  static StandardInputLines& Get() {
    static StandardInputLines* lines = new StandardInputLines();  // never destroyed: its thread may block
    return *lines;
  }

  // The next line, or nothing at the end of input or once the process was asked to end.
  std::optional<std::string> Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!lines_.empty()) {
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
      }
      if (ended_ || TerminationRequested()) return std::nullopt;
      changed_.wait_for(lock, kTerminationPoll);
    }
  }

 private:
  StandardInputLines() {
    std::thread([this] {
      for (std::string line; std::getline(std::cin, line);) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

}  // namespace

ConsoleDialogs::ConsoleDialogs(std::istream& input, std::ostream& output, bool terminal)
    : input_(input), output_(output), terminal_(terminal) {}

bool ConsoleDialogs::ReadAnswer(std::string* line) {
  if (&input_ == &std::cin) {
    std::optional<std::string> next = StandardInputLines::Get().Next();
    if (!next) return false;
    *line = Trimmed(*next);
    return true;
  }
  if (TerminationRequested() || !std::getline(input_, *line)) return false;
  *line = Trimmed(*line);
  return true;
}

DialogResult ConsoleDialogs::ShowMessageBox(const MessageBoxRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Choice> choices;
  for (DialogResult button : ButtonsOf(request.buttons)) {
    Choice choice{button, WordOf(button), StandardButtonText(button)};
    for (const ButtonLabel& label : request.labels) {
      if (label.button == button) choice.label = label.text;
    }
    choices.push_back(std::move(choice));
  }

  std::string heading = Narrow(request.caption);
  if (request.icon != DialogIcon::None) heading += std::string(heading.empty() ? "" : " - ") + IconName(request.icon);
  output_ << "\n" << heading << "\n" << Narrow(request.text) << "\n";
  std::string list;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) list += "  ";
    list += terminal_ ? "[" + std::to_string(i + 1) + "] " + Narrow(choices[i].label)
                      : Narrow(choices[i].label) + " (" + choices[i].word + ")";
  }
  output_ << "Choices: " << list << "\n";

  int wrongAnswers = 0;
  for (;;) {
    if (terminal_) output_ << "> " << std::flush;
    std::string answer;
    // A script that answers every question alike ("yes | twk-updater") would be asked for ever.
    const bool givenUp = !terminal_ && wrongAnswers >= kMaxWrongAnswers;
    if (givenUp || !ReadAnswer(&answer)) {
      DialogResult closed = ClosingAnswer(request.buttons);
      output_ << (terminal_ ? "\n" : "") << (givenUp ? "No answer among the choices" : "No answer")
              << "; taken as " << WordOf(closed) << ".\n" << std::flush;
      return closed;
    }
    size_t number = terminal_ ? ChoiceNumber(answer, choices.size()) : 0;
    for (size_t i = 0; i < choices.size(); ++i) {
      // A word's first letter serves too ("y", as the yes command prints it): within one box the
      // first letters all differ.
      const bool initial = answer.size() == 1 && EqualsIgnoreAsciiCase(answer, std::string(choices[i].word, 1));
      if (number == i + 1 || initial || EqualsIgnoreAsciiCase(answer, choices[i].word) ||
          EqualsIgnoreAsciiCase(answer, Narrow(choices[i].label))) {
        if (!terminal_) output_ << "Answer: " << choices[i].word << "\n" << std::flush;
        return choices[i].button;
      }
    }
    output_ << "'" << answer << "' is not one of the choices: " << list << "\n" << std::flush;
    ++wrongAnswers;
  }
}

bool ConsoleDialogs::ShowLanguageDialog(const LanguageDialogRequest& request, int* chosen) {
  std::lock_guard<std::mutex> lock(mutex_);
  output_ << "\n" << Narrow(request.caption) << "\n" << Narrow(request.label) << "\n";
  for (size_t i = 0; i < request.names.size(); ++i) {
    output_ << (static_cast<int>(i) == request.selected ? " * " : "   ") << i + 1 << ") " << request.names[i] << "\n";
  }
  output_ << "Choices: a language, " << Narrow(request.okText) << " (ok, keeps the one marked *), "
          << Narrow(request.cancelText) << " (cancel)\n";

  int wrongAnswers = 0;
  for (;;) {
    if (terminal_) output_ << "> " << std::flush;
    std::string answer;
    const bool givenUp = !terminal_ && wrongAnswers >= kMaxWrongAnswers;
    if (givenUp || !ReadAnswer(&answer)) {
      output_ << (terminal_ ? "\n" : "") << (givenUp ? "No answer among the choices" : "No answer")
              << "; taken as cancel.\n" << std::flush;
      return false;
    }
    if (answer.empty() || EqualsIgnoreAsciiCase(answer, "ok") || EqualsIgnoreAsciiCase(answer, Narrow(request.okText))) {
      *chosen = request.selected;
      return true;
    }
    if (EqualsIgnoreAsciiCase(answer, "cancel") || EqualsIgnoreAsciiCase(answer, Narrow(request.cancelText))) {
      return false;
    }
    size_t number = ChoiceNumber(answer, request.names.size());
    for (size_t i = 0; i < request.names.size(); ++i) {
      if (number == i + 1 || EqualsIgnoreAsciiCase(answer, request.names[i])) {
        *chosen = static_cast<int>(i);
        return true;
      }
    }
    output_ << "'" << answer << "' is not a language of the list.\n" << std::flush;
    ++wrongAnswers;
  }
}

std::unique_ptr<DialogBackend> MakeConsoleDialogs() {
  // The dialogs keep references only; the standard streams live long enough for them.
  return std::make_unique<ConsoleDialogs>(std::cin, std::cerr, ::isatty(STDIN_FILENO) == 1);
}

}  // namespace twk
