/*
 * Runs a command on the worker pool or the main thread, binds its arguments there, and turns its
 * result into the matching responder call.
 */
#include "bridge/family.hpp"

#include "bridge/args.hpp"
#include "bridge/host.hpp"

namespace valdrun::bridge {

namespace {

void answer(const Responder& responder, Answer answer) {
  if (!answer) return responder.fail(std::move(answer.error()));
  if (auto* value = std::get_if<json::value>(&*answer)) return responder.ok(*value);
  if (auto* text = std::get_if<JsonText>(&*answer)) return responder.respond(std::move(*text));
  responder.ok_bytes(std::move(std::get<Bytes>(*answer)));
}

}  // namespace

void run_command(Host& host, RunsOn runs_on, Call call, std::function<Answer(const Call&, Args&)> run) {
  if (runs_on == RunsOn::Workers) {
    // The task owns the call, since run_command returns before it runs; Args is therefore built
    // inside.
    host.spawn([call = std::move(call), run = std::move(run)]() mutable {
      Args args(call);
      answer(call.responder, run(call, args));
    });
    return;
  }
  Args args(call);
  answer(call.responder, on_loop(host, [&] { return run(call, args); }));
}

Answer on_loop(Host& host, const std::function<Answer()>& fn) {
  auto answered = host.run_on_main(fn);
  // This error means the loop stopped; the command's own failure travels inside the returned
  // Answer.
  if (!answered) return std::unexpected(std::move(answered.error()));
  return std::move(*answered);
}

}  // namespace valdrun::bridge
