#include "platform/sdl/SdlBoxHost.h"

#include <condition_variable>
#include <mutex>

#include "base/Log.h"

namespace twk::sdl {
namespace {

constexpr const char* kUnit = ".\\SdlDialogs";

std::mutex g_lock;  // guards g_host and the hosts' waiting questions
std::condition_variable g_answered;
BoxHost* g_host = nullptr;

}  // namespace

// Lives on the asking thread's stack, and the queue holds only its address. Once done is set and
// the lock released, the asker may return, so the record must not be touched after that.
struct BoxHost::Waiting {
  const MessageBoxRequest* request;
  bool done = false;
  HostedAnswer answer;
};

std::optional<HostedAnswer> AskThroughMainWindow(const MessageBoxRequest& request) {
  std::unique_lock<std::mutex> lock(g_lock);
  // On the host's own thread the wait below would block the very thread that has to give the
  // answer.
  if (g_host == nullptr || g_host->thread_ == std::this_thread::get_id()) return std::nullopt;
  BoxHost::Waiting waiting{&request, false, HostedAnswer{}};
  g_host->waiting_.push_back(&waiting);
  // Waiting releases the lock, so the host can take the question. All askers share the condition
  // variable, so each checks its own done flag after a wake-up.
  g_answered.wait(lock, [&waiting] { return waiting.done; });
  return waiting.answer;
}

BoxHost::BoxHost(SDL_Window* owner, FontFace face, const Resources* resources)
    : owner_(owner), face_(std::move(face)), resources_(resources), thread_(std::this_thread::get_id()) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_host = this;
}

BoxHost::~BoxHost() {
  question_.reset();
  confirmation_.reset();
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_host == this) g_host = nullptr;
  // The open question was already taken off the queue; putting it back in front lets the loop
  // below answer it with the rest.
  if (current_ != nullptr) waiting_.push_front(current_);
  current_ = nullptr;
  for (Waiting* waiting : waiting_) {
    TWK_LOG(Warning, kUnit) << "The main window closed with a question open; it counts as closed.";
    waiting->answer = HostedAnswer{true, ClosingAnswer(waiting->request->buttons), std::string()};
    waiting->done = true;
  }
  waiting_.clear();
  g_answered.notify_all();
}

void BoxHost::Serve() {
  if (question_) return;
  const MessageBoxRequest* request = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (waiting_.empty()) return;
    current_ = waiting_.front();
    waiting_.pop_front();
    request = current_->request;
  }
  // The run has moved on to its next question: the window's own one is out of date.
  if (confirmation_) {
    confirmation_.reset();
    confirmationAnswer_ = DialogResult::No;
  }
  // The asking thread waits, so its request stays valid until it is answered.
  question_ = std::make_unique<MessageBoxView>(*request, owner_, face_, resources_);
  if (!question_->Ok()) {
    const std::string failure = question_->Failure();
    question_.reset();
    Finish(HostedAnswer{false, ClosingAnswer(request->buttons), failure});
  }
}

void BoxHost::Handle(const SDL_Event& event) {
  // A question takes all events while it is open; the confirmation gets them only when there is
  // none.
  if (question_) {
    if (std::optional<DialogResult> answer = question_->Handle(event)) {
      question_.reset();
      Finish(HostedAnswer{true, *answer, std::string()});
    }
  } else if (confirmation_) {
    if (std::optional<DialogResult> answer = confirmation_->Handle(event)) {
      confirmation_.reset();
      confirmationAnswer_ = *answer == DialogResult::Yes ? DialogResult::Yes : DialogResult::No;
    }
  }
}

bool BoxHost::OpenConfirmation(const MessageBoxRequest& request) {
  if (confirmation_ || question_) return false;
  auto box = std::make_unique<MessageBoxView>(request, owner_, face_, resources_);
  if (!box->Ok()) {
    TWK_LOG(Warning, kUnit) << "Confirmation not shown in a box: " << box->Failure();
    return false;
  }
  confirmation_ = std::move(box);
  return true;
}

std::optional<DialogResult> BoxHost::TakeConfirmationAnswer() {
  std::optional<DialogResult> answer = confirmationAnswer_;
  confirmationAnswer_.reset();
  return answer;
}

void BoxHost::Finish(const HostedAnswer& answer) {
  std::lock_guard<std::mutex> hold(g_lock);
  // With no question taken there is nobody to answer.
  if (current_ == nullptr) return;
  current_->answer = answer;
  current_->done = true;
  current_ = nullptr;
  g_answered.notify_all();
}

}  // namespace twk::sdl
