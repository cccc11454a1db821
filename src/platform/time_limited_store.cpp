#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/secret_store.hpp"

namespace wavelark::platform {
namespace {

// One call handed to the worker. `abandoned` is set by a caller that stopped waiting: a call that has
// not begun by then never runs.
struct Job {
  std::function<void()> work;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
  bool abandoned = false;
};

// The worker's queue. It lives as long as the worker thread, which may sit in a keychain call for as long
// as an unlock prompt stays open, so nothing that ends with the store may be needed by it.
struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Job>> jobs;
  bool closed = false;

  void run() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return closed || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      {
        std::lock_guard lock(job->mu);
        if (job->abandoned) continue;
        job->started = true;
      }
      job->work();
      {
        std::lock_guard lock(job->mu);
        job->done = true;
      }
      job->cv.notify_all();
    }
  }
};

class TimeLimitedStore final : public SecretStore {
 public:
  TimeLimitedStore(std::shared_ptr<SecretStore> inner, std::chrono::milliseconds limit)
      : inner_(std::move(inner)), limit_(limit), queue_(std::make_shared<Queue>()) {
    // Detached: a call stuck behind a prompt must not hold up the end of the process.
    std::thread([q = queue_] { q->run(); }).detach();
  }
  ~TimeLimitedStore() override {
    {
      std::lock_guard lock(queue_->mu);
      queue_->closed = true;
    }
    queue_->cv.notify_all();
  }

  Result<std::optional<std::string>> read(std::string_view account) override {
    return call<std::optional<std::string>>([inner = inner_, a = std::string(account)] { return inner->read(a); });
  }
  Status write(std::string_view account, std::string_view secret) override {
    return call<void>(
        [inner = inner_, a = std::string(account), s = std::string(secret)] { return inner->write(a, s); });
  }
  Status remove(std::string_view account) override {
    return call<void>([inner = inner_, a = std::string(account)] { return inner->remove(a); });
  }

 private:
  template <class T>
  Result<T> call(std::function<Result<T>()> fn) {
    auto result = std::make_shared<std::optional<Result<T>>>();
    auto job = std::make_shared<Job>();
    job->work = [fn = std::move(fn), result] {
      try {
        result->emplace(fn());
      } catch (const std::exception& e) {
        result->emplace(fail(std::string(e.what())));
      }
    };
    {
      std::lock_guard lock(queue_->mu);
      queue_->jobs.push_back(job);
    }
    queue_->cv.notify_one();
    std::unique_lock lock(job->mu);
    if (!job->cv.wait_for(lock, limit_, [&] { return job->done; })) {
      job->abandoned = true;
      return fail(keychain_timeout_text(limit_));
    }
    return std::move(**result);
  }

  std::shared_ptr<SecretStore> inner_;
  std::chrono::milliseconds limit_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace

std::string keychain_timeout_text(std::chrono::milliseconds limit) {
  const auto secs = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return fmt::format(
      "The keychain did not answer within {} second{}. If your login keyring is locked, unlock it (its prompt may "
      "be waiting behind other windows), then try again.",
      secs, secs == 1 ? "" : "s");
}

std::shared_ptr<SecretStore> with_time_limit(std::shared_ptr<SecretStore> store, std::chrono::milliseconds limit) {
  return std::make_shared<TimeLimitedStore>(std::move(store), limit);
}

}  // namespace wavelark::platform
