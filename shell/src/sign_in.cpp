/*
 * Runs one sign-in window attempt and delivers its outcome to the waiting command. sign_in checks
 * the address, puts the only sender of a fresh channel into a shared SignInSender slot, and builds
 * the window on the GUI thread; a blocking task then waits on the receiver. Either the callback
 * navigation or the window's destruction delivers the single result through take_and_send, and
 * whichever comes first wins. current_attempt records which slot owns the "signin" window, so a
 * late close from an old attempt leaves a newer window alone.
 */
#include "sign_in.h"

#include "command_args.h"
#include "lib.h"
#include "navigation.h"
#include "opener.h"

namespace shell {
namespace {

constexpr const char* kCancelled = "Sign-in was cancelled.";
constexpr const char* kWindowTitle = "Sign in to Tessik Notes";

}  // namespace

// Reset under the lock, so after a callback the later Destroyed event finds the slot empty and
// cannot overwrite success with the cancel text.
bool SignInSender::take_and_send(SignInResult result) {
  std::lock_guard<std::mutex> g(lock);
  if (!sender) return false;
  platform::ignore(sender->send(std::move(result)));
  sender.reset();
  return true;
}

std::pair<SignInChannel::Sender, SignInChannel::Receiver> new_sign_in_channel() {
  return SignInChannel::make();
}

SignInResult wait_for_sign_in(SignInChannel::Receiver receiver) {
  auto message = receiver.recv();
  // recv fails once no sender is left, so that case reads as a cancel.
  if (!message) return platform::Error{kCancelled};
  return std::move(*message);
}

// The attempt whose window holds the label "signin" now; main thread only.
std::weak_ptr<SignInSender>& current_attempt() {
  // A weak pointer, so the record never keeps an attempt's slot alive.
  static std::weak_ptr<SignInSender> attempt;
  return attempt;
}

bool is_current(const std::shared_ptr<SignInSender>& slot) {
  // Owner-based comparison in both directions tests for the same control block without locking the
  // weak pointer.
  return !current_attempt().owner_before(slot) && !slot.owner_before(current_attempt()) &&
         !current_attempt().expired();
}

void close_signin_window(const std::shared_ptr<SignInSender>& slot) {
  // Out of the policy callback first: the view must not be destroyed inside its own signal.
  platform::spawn_task([slot] {
    platform::post_to_main([slot] {
      // A newer attempt may have replaced the window meanwhile; that one stays.
      if (is_current(slot)) platform::ignore(platform::destroy_window(kSignInLabel));
    });
  });
}

bool guard_signin_navigation(const std::shared_ptr<SignInSender>& slot,
                             const platform::Navigation& navigation) {
  SigninDecision decision = decide_signin_navigation(navigation.address, navigation.user_gesture);
  switch (decision.kind) {
    case SigninDecision::Kind::Callback:
      // The window is closed even when the slot was already taken.
      slot->take_and_send(decision.href);
      close_signin_window(slot);
      return false;
    case SigninDecision::Kind::Allow:
      return true;
    case SigninDecision::Kind::Block:
      if (decision.open_externally) platform::ignore(platform::opener::open(address_for_opener(decision.href)));
      return false;
  }
  // Reached only for a value outside the enumeration.
  return false;
}

void on_signin_window_event(const std::shared_ptr<SignInSender>& slot, platform::WindowEvent event) {
  if (event != platform::WindowEvent::Destroyed) return;
  // Destroying the window before the callback arrives is reported as a cancel.
  slot->take_and_send(platform::Error{kCancelled});
}

void sign_in(const platform::bridge::Call& call) {
  if (call.bytes_payload) return call.respond.fail(bytes_payload_error(call.command, "url"));
  auto text = read_text_arg(call.args, call.command, "url");
  if (!text) return call.respond.fail(text.error());
  const auto& settings = manifest::build_settings();
  auto address = check_sign_in_address(*text, settings.identity_host, settings.maker_domain);
  if (!address) return call.respond.fail(address.error());

  auto [tx, rx] = new_sign_in_channel();
  auto slot = std::make_shared<SignInSender>();
  // From here on the slot owns the attempt's only sender.
  slot->sender.emplace(std::move(tx));

  // The window is built by the GUI thread. Destroying the old one there first, synchronously,
  // ends its attempt and frees the label before the new window takes it.
  std::string href = address->href();
  platform::Status built = platform::run_on_main<platform::Status>([slot, href] {
    // The old window's Destroyed handler runs here and sends the cancel to its own attempt.
    platform::ignore(platform::destroy_window(kSignInLabel));
    platform::WindowOptions o;
    o.label = kSignInLabel;
    o.url = href;
    o.title = kWindowTitle;
    o.width = 480;
    o.height = 720;
    o.centered = true;
    o.icon_rgba = app_handle().manifest.default_window_icon.rgba;
    o.icon_size = app_handle().manifest.default_window_icon.width;
    o.on_navigate = [slot](const platform::Navigation& n) {
      return guard_signin_navigation(slot, n);
    };
    platform::Status st = platform::create_window(o);
    if (!st) return st;
    // Set only after the window exists, so a failed build never records this slot as current.
    current_attempt() = slot;
    platform::ignore(platform::set_window_event_handler(
        kSignInLabel,
        [slot](platform::WindowEvent e, bool&) { on_signin_window_event(slot, e); }));
    return platform::Status::success();
  });
  if (!built) {
    // Dropping the sender also ends the channel for the receiver.
    slot->sender.reset();
    return call.respond.fail(built.error());
  }

  // Wrapped in a shared pointer so the task can capture it by copy; the task moves it out when it
  // runs.
  auto receiver = std::make_shared<SignInChannel::Receiver>(std::move(rx));
  platform::spawn_blocking([receiver, respond = call.respond] {
    SignInResult result = wait_for_sign_in(std::move(*receiver));
    if (result.ok()) {
      // The callback address goes back as a JSON string.
      respond.succeed(platform::json::quote(result.value()));
    } else {
      respond.fail(result.error());
    }
  });
}

}  // namespace shell
