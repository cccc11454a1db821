/*
 * Defines the scheduler's entry points with empty bodies, so calling or awaiting them finishes at
 * once and changes nothing.
 */
#include "engine/scheduler.hpp"

namespace wavelark::engine {

// The co_return makes this a coroutine; an empty body would return no awaitable.
boost::asio::awaitable<void> scheduler_pass(const app::App&, SchedulerContext&) { co_return; }
void auto_draw(const app::App&, SchedulerContext&) {}
void run_timers(const app::App&, SchedulerContext&) {}
boost::asio::awaitable<void> check_live_status(const app::App&, SchedulerContext&) { co_return; }
boost::asio::awaitable<void> run_scheduler(const app::App&, SchedulerContext) { co_return; }

}  // namespace wavelark::engine

namespace wavelark::engine {
SchedulerContext default_scheduler_context() { return {}; }
void start_scheduler(app::App&) {}
}  // namespace wavelark::engine
