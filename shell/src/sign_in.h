#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "bridge.h"
#include "result.h"
#include "tasks.h"
#include "windows.h"

namespace shell {

// The one message of a sign-in attempt: the full callback address, or an error text.
using SignInResult = platform::Result<std::string>;
using SignInChannel = platform::Channel<SignInResult>;

// The sending end of one attempt's channel in a shared slot. Whoever takes it first sends;
// everyone after finds it empty.
struct SignInSender {
  std::mutex lock;
  std::optional<SignInChannel::Sender> sender;

  // Takes the sender and sends `result` on it, all under the lock. False when already taken.
  bool take_and_send(SignInResult result);
};

std::pair<SignInChannel::Sender, SignInChannel::Receiver> new_sign_in_channel();

// The sign_in command's body, on a worker thread; the wait runs on the blocking pool, which
// answers the call, so no worker thread is held while the window is open.
void sign_in(const platform::bridge::Call& call);

// GUI thread: the sign-in window's navigation policy and window events for one attempt.
bool guard_signin_navigation(const std::shared_ptr<SignInSender>& slot,
                             const platform::Navigation& navigation);
void on_signin_window_event(const std::shared_ptr<SignInSender>& slot, platform::WindowEvent event);

// A task that closes the window labelled "signin" if it is still the window of `slot`'s attempt.
void close_signin_window(const std::shared_ptr<SignInSender>& slot);

// Blocking pool: waits for the attempt's message; "Sign-in was cancelled." when every sender
// went away without one.
SignInResult wait_for_sign_in(SignInChannel::Receiver receiver);

}  // namespace shell
