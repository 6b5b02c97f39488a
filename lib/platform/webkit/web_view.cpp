/*
 * Drives page loads in the web views: each frame turns a request into a fetched, committed and
 * parsed page while reporting every step to the view's delegates. A load first passes the policy
 * delegate, then becomes a Navigation in the provisional phase, fetching hop by hop through
 * redirects, and after the MIME-type policy it commits: the data source becomes current, history
 * is updated and a Page is built. ScriptLoads then feeds the parser, running inline scripts at
 * once and fetching external ones six at a time, until the document, its deferred and async
 * scripts and its child frames are done, when the frame reports its finish and tells its parent.
 * Because any delegate message or script may stop this load or start another, almost every step
 * re-checks that navigation_, script_loads_ or data_source_ is still the one it began with and
 * quits otherwise. WebView owns the main frame, the back-forward list and weak delegate
 * references; init_webkit registers the classes.
 */
#include "platform/webkit/web_view.hpp"

#include <boost/url/parse.hpp>

#include <chrono>
#include <deque>
#include <mutex>

#include "platform/dispatch_queue.hpp"
#include "platform/webkit/text_encoding.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// Redirect hops that one frame load, or one script load, may follow before it fails.
constexpr int max_redirects = 20;
// Bounds on the frames one page may make, however its pages nest them.
constexpr int max_frame_depth = 16;
// A child is already in its parent's children_ when refused_frame_load counts, so it counts
// itself: a view's 101st frame is refused.
constexpr std::size_t max_frames_per_view = 100;
// External scripts of one page fetched at the same time, as browsers keep a few per server.
constexpr std::size_t max_script_fetches_at_once = 6;
// External scripts one page may load; past it the rest are reported and skipped.
constexpr std::size_t max_scripts_per_page = 10000;

// Frame-load delegate messages.
const rt::Symbol did_start_provisional("webView:didStartProvisionalLoadForFrame:");
const rt::Symbol did_receive_server_redirect("webView:didReceiveServerRedirectForProvisionalLoadForFrame:");
const rt::Symbol did_fail_provisional("webView:didFailProvisionalLoadWithError:forFrame:");
const rt::Symbol did_commit("webView:didCommitLoadForFrame:");
const rt::Symbol did_clear_window_object("webView:didClearWindowObject:forFrame:");
const rt::Symbol did_receive_title("webView:didReceiveTitle:forFrame:");
const rt::Symbol did_finish("webView:didFinishLoadForFrame:");
const rt::Symbol did_fail("webView:didFailLoadWithError:forFrame:");
const rt::Symbol did_change_location_within_page("webView:didChangeLocationWithinPageForFrame:");
const rt::Symbol will_perform_client_redirect("webView:willPerformClientRedirectToURL:delay:fireDate:forFrame:");
const rt::Symbol did_cancel_client_redirect("webView:didCancelClientRedirectForFrame:");
// Resource-load delegate messages.
const rt::Symbol identifier_for_initial_request("webView:identifierForInitialRequest:fromDataSource:");
const rt::Symbol will_send_request("webView:resource:willSendRequest:redirectResponse:fromDataSource:");
const rt::Symbol did_receive_response("webView:resource:didReceiveResponse:fromDataSource:");
const rt::Symbol did_finish_loading("webView:resource:didFinishLoadingFromDataSource:");
const rt::Symbol did_fail_loading("webView:resource:didFailLoadingWithError:fromDataSource:");
// Policy delegate messages.
const rt::Symbol decide_navigation("webView:decidePolicyForNavigationAction:request:frame:decisionListener:");
const rt::Symbol decide_new_window("webView:decidePolicyForNewWindowAction:request:newFrameName:decisionListener:");
const rt::Symbol decide_mime_type("webView:decidePolicyForMIMEType:request:frame:decisionListener:");
const rt::Symbol unable_to_implement_policy("webView:unableToImplementPolicyWithError:frame:");
// UI delegate messages.
const rt::Symbol create_web_view("webView:createWebViewWithRequest:");
const rt::Symbol add_message_to_console("webView:addMessageToConsole:withSource:");
const rt::Symbol web_view_show("webViewShow:");

using Delegate = WebView::Delegate;

double seconds_since_1970() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Everything before the first '#'. A URL without '#' comes back whole, since find gives npos and
// substr then takes the rest.
std::string without_fragment(const std::string& url) { return url.substr(0, url.find('#')); }

// A load of `to` from the page at `from` that only moves within the page.
bool within_page(const std::shared_ptr<Url>& from, const std::shared_ptr<Url>& to) {
  if (!from || !to) return false;
  const std::string& target = to->absolute_string();
  return target.find('#') != std::string::npos && without_fragment(from->absolute_string()) == without_fragment(target);
}

// Only these types are decoded as HTML at commit; any other shown type gets an empty document.
bool is_html(const std::string& type) { return type == "text/html" || type == "application/xhtml+xml"; }

// Counts the frame and all its descendants, recursively.
std::size_t frame_count(const WebFrame& frame) {
  std::size_t count = 1;
  for (const auto& child : frame.child_frames()) count += frame_count(*child);
  return count;
}

// `initiator`: the page that asks for the load, which bounds what it may reach (may_load).
std::shared_ptr<UrlRequest> request_for(std::shared_ptr<Url> url, std::shared_ptr<Url> initiator = nullptr) {
  // A null url gives a null request, which load ignores and a script load reports as a bad URL.
  return url ? rt::make<UrlRequest>(std::move(url), "GET", std::move(initiator)) : nullptr;
}

}  // namespace

// The load under way, from its allowed navigation to its commit.
struct WebFrame::Navigation {
  // Replaced by each redirect and by any request the resource delegate answers from
  // willSendRequest.
  std::shared_ptr<UrlRequest> request;
  WebNavigationType type = WebNavigationTypeOther;
  // Set for reloads and replacing client redirects; commit then replaces the current history item
  // instead of adding one.
  bool replace_history = false;
  // For back-forward loads: the list item that commit makes current instead of recording a new
  // one.
  std::shared_ptr<WebHistoryItem> history_target;
  // What the resource delegate gave as the identifier, else the request object itself.
  rt::Value identifier;
  int hops = 0;
  // The running fetch; its callback is dropped once navigation_ no longer points to this
  // Navigation.
  std::unique_ptr<Fetch> fetch;
};

// The committed page while it is parsed and its scripts run.
struct WebFrame::ScriptLoads {
  struct Load {
    Page::Script script{};
    std::shared_ptr<UrlRequest> request{};
    rt::Value identifier{};
    int hops = 0;
    std::unique_ptr<Fetch> fetch{};
    bool arrived = false;  // loaded or failed
  };
  std::unique_ptr<Navigation> navigation;  // the committed load, whose end waits for the page
  std::deque<Load> loads;                  // one per external script, as the parser reached them
  std::optional<std::size_t> blocking;     // the load the parser waits for
  std::vector<std::size_t> deferred;       // loads that run in order once the document is parsed
  // How many entries of deferred have run; they run strictly in order.
  std::size_t deferred_run = 0;
  std::deque<std::size_t> async_arrived;  // async loads arrived and not run yet
  // Loads started so far, in the order of loads; started minus arrived is the number in flight.
  std::size_t started = 0;
  std::size_t arrived = 0;
  std::size_t bytes = 0;  // of the scripts arrived, which together keep to one body's limit
  // Set while pump_scripts loops, so a load that ends synchronously inside it does not start a
  // second loop.
  bool pumping = false;
  // Set while drive_page loops; a nested call returns at once and the running loop sees what it
  // changed.
  bool driving = false;
  // The parser has reached the end of the document.
  bool parsed = false;
  // DOMContentLoaded was dispatched and finish_commit ran.
  bool content_loaded = false;
};

// initial_request_ keeps the first request, while request_ follows redirects and replacements.
WebDataSource::WebDataSource(std::weak_ptr<WebFrame> frame, std::shared_ptr<UrlRequest> request)
    : frame_(std::move(frame)), initial_request_(request), request_(std::move(request)) {}

// A provisional data source is always loading; the committed one is loading while its frame or any
// of the frame's children is.
bool WebDataSource::is_loading() const {
  const auto frame = frame_.lock();
  if (!frame) return false;
  if (frame->provisional_data_source().get() == this) return true;
  return frame->data_source().get() == this && frame->is_loading();
}

WebFrame::WebFrame(std::weak_ptr<WebView> view, std::string name, std::weak_ptr<WebFrame> parent)
    : view_(std::move(view)), name_(std::move(name)), parent_(std::move(parent)) {}

// Invalidating an unanswered listener makes a late policy answer from the delegate do nothing.
WebFrame::~WebFrame() {
  if (pending_listener_) pending_listener_->invalidate();
  if (page_) page_->close();
}

// A frame counts as main when it has no live parent.
bool WebFrame::is_main_frame() const { return parent_.expired(); }

bool WebFrame::is_loading() const {
  // pending_listener_ covers a load still waiting for its policy answer, before the provisional
  // phase begins.
  if (pending_listener_ || phase_ == Phase::provisional || phase_ == Phase::committed) return true;
  for (const auto& child : children_)
    if (child->is_loading()) return true;
  return false;
}

// Depth-first, starting with this frame; the first match in child order wins.
std::shared_ptr<WebFrame> WebFrame::find_frame_named(const std::string& name) {
  if (name_ == name) return self_frame();
  for (const auto& child : children_)
    if (auto found = child->find_frame_named(name)) return found;
  return nullptr;
}

rt::DictRef WebFrame::action_information(WebNavigationType type, const std::shared_ptr<Url>& url) const {
  auto info = rt::dict();
  info->set(std::string(WebActionNavigationTypeKey), static_cast<int>(type));
  // Modifier flags are always reported as 0.
  info->set(std::string(WebActionModifierFlagsKey), 0);
  if (url) info->set(std::string(WebActionOriginalURLKey), url);
  return info;
}

void WebFrame::cancel_policy_check() {
  if (!pending_listener_) return;
  pending_listener_->invalidate();
  pending_listener_.reset();
}

// Replaces any pending question and asks the policy delegate with a fresh listener. The token lets
// an answer clear pending_listener_ only while no newer question has replaced it.
void WebFrame::ask_navigation_policy(std::shared_ptr<UrlRequest> request, WebNavigationType type,
                                     std::function<void(PolicyDecision)> then) {
  const auto view = web_view();
  if (!view) return;
  cancel_policy_check();
  const int token = ++policy_token_;
  auto listener = std::make_shared<WebPolicyDecisionListener>(
      [weak = std::weak_ptr<WebFrame>(self_frame()), token, then = std::move(then)](PolicyDecision d) {
        const auto frame = weak.lock();
        if (!frame) return;
        // Cleared before then runs, because then may ask a new question whose listener must stay.
        if (frame->policy_token_ == token) frame->pending_listener_.reset();
        then(d);
      });
  pending_listener_ = listener;
  if (view->delegate_answers(Delegate::policy, decide_navigation)) {
    const rt::Value args[] = {view, action_information(type, request->url()), request, self_frame(), listener};
    view->tell(Delegate::policy, decide_navigation, args);
  } else {
    // Without a policy delegate, use is decided inside this call, so then runs before
    // ask_navigation_policy returns.
    listener->use();
  }
}

// Client loads count as WebNavigationTypeOther.
void WebFrame::load_request(std::shared_ptr<UrlRequest> request) { load(std::move(request), WebNavigationTypeOther); }

void WebFrame::load(std::shared_ptr<UrlRequest> request, WebNavigationType type, bool replace_history,
                    std::shared_ptr<WebHistoryItem> history_target) {
  if (!request || !request->url()) return;
  // A move to another fragment of the committed page only updates the location, as long as no
  // provisional load runs and this is not a reload. It still passes the policy delegate.
  if (data_source_ && !provisional_ && type != WebNavigationTypeReload &&
      within_page(data_source_->request()->url(), request->url())) {
    // Capturing this relies on the listener's wrapper, which locks the frame and runs then only
    // while the frame lives.
    ask_navigation_policy(request, type, [this, request](PolicyDecision d) {
      if (d == PolicyDecision::use) change_location_within_page(request);
    });
    return;
  }
  // Shared so the copyable std::function can hold it; its contents move into navigation_ only once
  // the load is allowed.
  auto navigation = std::make_shared<Navigation>();
  navigation->request = request;
  navigation->type = type;
  navigation->replace_history = replace_history;
  navigation->history_target = std::move(history_target);
  ask_navigation_policy(request, type, [this, navigation](PolicyDecision d) {
    const auto view = web_view();
    if (!view) return;
    // A download answer hands the request to the download starter and leaves this frame's page
    // alone.
    if (d == PolicyDecision::download) return view->start_download(navigation->request, nullptr, {});
    if (d != PolicyDecision::use) return;
    // The new load replaces whatever this frame was doing.
    stop_own_load(true);
    navigation_ = std::make_unique<Navigation>(std::move(*navigation));
    start_provisional();
  });
}

void WebFrame::start_provisional() {
  const auto view = web_view();
  Navigation* navigation = navigation_.get();
  // The provisional data source exists before the delegate is told, so it is visible as
  // provisionalDataSource inside that message.
  phase_ = Phase::provisional;
  provisional_ = std::make_shared<WebDataSource>(self_frame(), navigation->request);
  // Keeps this frame alive through delegate calls that might drop its last other reference.
  const auto keep = self();
  {
    const rt::Value args[] = {view, self_frame()};
    view->tell(Delegate::frame_load, did_start_provisional, args);
  }
  // A delegate that stopped or replaced the load inside didStartProvisionalLoad leaves navigation_
  // pointing elsewhere, and this start ends here.
  if (navigation_.get() != navigation) return;
  if (auto refused = refused_frame_load(navigation->request->url())) return fail_provisional(refused);
  // Without an identifier delegate, the request object itself identifies the resource.
  navigation->identifier = navigation->request;
  if (view->delegate_answers(Delegate::resource_load, identifier_for_initial_request)) {
    const rt::Value args[] = {view, navigation->request, provisional_};
    navigation->identifier = view->tell(Delegate::resource_load, identifier_for_initial_request, args);
    if (navigation_.get() != navigation) return;
  }
  if (view->delegate_answers(Delegate::resource_load, will_send_request)) {
    const rt::Value args[] = {view, navigation->identifier, navigation->request, rt::Value(), provisional_};
    const rt::Value answer = view->tell(Delegate::resource_load, will_send_request, args);
    if (navigation_.get() != navigation) return;
    // A nil answer cancels with NSURLErrorCancelled; an answer that is not a request keeps the
    // current one.
    if (answer.is_nil())
      return fail_provisional(Error::for_url(NSURLErrorDomain, NSURLErrorCancelled, navigation->request->url()));
    if (auto* replaced = answer.if_a<UrlRequest>()) {
      navigation->request = std::static_pointer_cast<UrlRequest>(replaced->self());
      provisional_->set_request(navigation->request);
    }
  }
  fetch_hop();
}

// Only child frames are checked. A child may not load the page, fragment ignored, of any frame
// that holds it. depth counts ancestors, so a frame with 17 ancestors is refused. The view-wide
// frame count is checked last.
std::shared_ptr<Error> WebFrame::refused_frame_load(const std::shared_ptr<Url>& url) {
  const auto view = web_view();
  if (is_main_frame() || !view) return nullptr;
  std::string reason;
  int depth = 0;
  for (auto ancestor = parent_frame(); ancestor && reason.empty(); ancestor = ancestor->parent_frame()) {
    ++depth;
    if (const auto& source = ancestor->data_source();
        source &&
        without_fragment(source->request()->url()->absolute_string()) == without_fragment(url->absolute_string()))
      reason = "A frame cannot load the page of a frame that holds it.";
  }
  if (reason.empty() && depth > max_frame_depth)
    reason = "Frames cannot nest deeper than " + std::to_string(max_frame_depth) + ".";
  if (reason.empty() && frame_count(*view->main_frame()) > max_frames_per_view)
    reason = "A web view cannot hold more than " + std::to_string(max_frames_per_view) + " frames.";
  if (reason.empty()) return nullptr;
  // Refusals are reported as a policy interruption, with reason as the description.
  auto error = Error::for_url(WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange, url);
  error->user_info()->set(std::string(NSLocalizedDescriptionKey), reason);
  return error;
}

void WebFrame::fetch_hop() {
  Navigation* navigation = navigation_.get();
  navigation->fetch = std::make_unique<Fetch>(
      navigation->request, [weak = std::weak_ptr<WebFrame>(self_frame()), navigation](FetchResult result) {
        const auto frame = weak.lock();
        if (frame && frame->navigation_.get() == navigation) frame->on_hop(std::move(result));
      });
}

void WebFrame::on_hop(FetchResult result) {
  const auto view = web_view();
  if (!view) return;
  const auto keep = self();
  Navigation* navigation = navigation_.get();
  // A failed fetch is reported first as a failed resource, then as a failed provisional load.
  if (result.error) {
    if (view->delegate_answers(Delegate::resource_load, did_fail_loading)) {
      const rt::Value args[] = {view, navigation->identifier, result.error, provisional_};
      view->tell(Delegate::resource_load, did_fail_loading, args);
      if (navigation_.get() != navigation) return;
    }
    return fail_provisional(result.error);
  }
  if (result.redirect_to) {
    // hops counts before the check, so the 21st redirect fails.
    if (++navigation->hops > max_redirects)
      return fail_provisional(Error::for_url(NSURLErrorDomain, NSURLErrorHTTPTooManyRedirects, result.redirect_to));
    // A redirect after a form's POST is followed with GET, as browsers do, unless it asks to keep
    // the method (307, 308), which keeps the body too.
    const int status = result.response->fields().status_code;
    const auto& was = *navigation->request;
    // Every other status, 301, 302 and 303 among them, continues with GET and no body.
    auto next = status == 307 || status == 308
                    ? rt::make<UrlRequest>(result.redirect_to, was.http_method(), was.initiator(), was.http_body())
                    : rt::make<UrlRequest>(result.redirect_to, "GET", was.initiator());
    navigation->request = next;
    // The data source follows the new request before the delegate sees it.
    provisional_->set_request(next);
    if (view->delegate_answers(Delegate::resource_load, will_send_request)) {
      // Unlike the first willSendRequest, this one carries the redirect response.
      const rt::Value args[] = {view, navigation->identifier, next, result.response, provisional_};
      const rt::Value answer = view->tell(Delegate::resource_load, will_send_request, args);
      if (navigation_.get() != navigation) return;
      if (answer.is_nil()) return fail_provisional(Error::for_url(NSURLErrorDomain, NSURLErrorCancelled, next->url()));
      if (auto* replaced = answer.if_a<UrlRequest>()) {
        navigation->request = std::static_pointer_cast<UrlRequest>(replaced->self());
        provisional_->set_request(navigation->request);
      }
    }
    {
      const rt::Value args[] = {view, self_frame()};
      view->tell(Delegate::frame_load, did_receive_server_redirect, args);
      if (navigation_.get() != navigation) return;
    }
    const auto request = navigation->request;
    // Each redirect passes the navigation policy again: use fetches the next hop, download starts
    // a download and fails this load, and ignore fails it.
    ask_navigation_policy(request, navigation->type, [this, navigation, request](PolicyDecision d) {
      if (navigation_.get() != navigation) return;
      if (d == PolicyDecision::use) return fetch_hop();
      if (d == PolicyDecision::download)
        if (const auto view = web_view()) view->start_download(request, nullptr, {});
      fail_provisional(
          Error::for_url(WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange, request->url()));
    });
    return;
  }
  // The response is set on the data source before didReceiveResponse.
  provisional_->set_response(result.response);
  if (view->delegate_answers(Delegate::resource_load, did_receive_response)) {
    const rt::Value args[] = {view, navigation->identifier, result.response, provisional_};
    view->tell(Delegate::resource_load, did_receive_response, args);
    if (navigation_.get() != navigation) return;
  }
  // Kept in a shared pointer so the result outlives this call until the listener is answered,
  // which the delegate may do later.
  auto shared = std::make_shared<FetchResult>(std::move(result));
  auto listener = std::make_shared<WebPolicyDecisionListener>(
      [weak = std::weak_ptr<WebFrame>(self_frame()), navigation, shared](PolicyDecision d) {
        const auto frame = weak.lock();
        if (frame && frame->navigation_.get() == navigation) frame->on_response_decided(d, std::move(*shared));
      });
  // Stored so that stopping the frame can invalidate the listener.
  pending_listener_ = listener;
  const std::string& type = shared->response->mime_type();
  if (view->delegate_answers(Delegate::policy, decide_mime_type)) {
    const rt::Value args[] = {view, type, navigation->request, self_frame(), listener};
    view->tell(Delegate::policy, decide_mime_type, args);
  } else {
    // Without a MIME policy delegate, types this view can show are used and others are ignored,
    // synchronously.
    listener->decide(can_show_mime_type(type) ? PolicyDecision::use : PolicyDecision::ignore);
  }
}

void WebFrame::on_response_decided(PolicyDecision decision, FetchResult result) {
  pending_listener_.reset();
  const auto view = web_view();
  if (!view) return;
  const auto& url = result.response->url();
  // use commits only a type the view can show. Use of any other type tells
  // unableToImplementPolicy, then fails the load as interrupted.
  if (decision == PolicyDecision::use && can_show_mime_type(result.response->mime_type()))
    return commit(std::move(result));
  if (decision == PolicyDecision::use) {
    const auto error = Error::for_url(WebKitErrorDomain, WebKitErrorCannotShowMIMEType, url);
    const rt::Value args[] = {view, error, self_frame()};
    const auto keep = self();
    Navigation* navigation = navigation_.get();
    view->tell(Delegate::policy, unable_to_implement_policy, args);
    // Fails only if the delegate left this navigation in place.
    if (navigation_.get() == navigation)
      fail_provisional(Error::for_url(WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange, url));
    return;
  }
  // The fetched response and body go to the download, so it does not fetch again.
  if (decision == PolicyDecision::download)
    view->start_download(navigation_->request, result.response, std::move(result.body));
  // Download and ignore both end the provisional load as interrupted by policy.
  if (navigation_)
    fail_provisional(Error::for_url(WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange, url));
}

void WebFrame::commit(FetchResult result) {
  const auto view = web_view();
  const auto keep = self();
  // The Navigation leaves navigation_ here and travels on in script_loads_ until the page ends.
  std::unique_ptr<Navigation> navigation = std::move(navigation_);
  // The old page's script loads, its pending client redirect, its child frames and the page itself
  // all end before the new page takes over.
  script_loads_.reset();
  cancel_client_redirect();
  children_.clear();
  if (page_) page_->close();
  page_.reset();
  data_source_ = std::move(provisional_);
  phase_ = Phase::committed;
  if (is_main_frame()) {
    const auto& list = view->back_forward_list();
    // A back-forward load moves the list to its item. A new load, or one whose item is no longer
    // listed, records a fresh item with the final URL, the first URL and an empty title.
    if (!navigation->history_target || !list->go_to_item(navigation->history_target)) {
      auto item = rt::make<WebHistoryItem>(data_source_->request()->url()->absolute_string(),
                                           data_source_->initial_request()->url()->absolute_string(), "");
      if (navigation->replace_history)
        list->replace_current(std::move(item));
      else
        list->add_item(std::move(item));
    }
  }
  const auto source = data_source_;
  const auto frame_args = [&] { return std::array<rt::Value, 2>{view, self_frame()}; };
  view->tell(Delegate::frame_load, did_commit, frame_args());
  // didCommit may start another load; a changed data_source_ means this commit was superseded.
  if (data_source_ != source) return;
  const std::string url = data_source_->request()->url()->absolute_string();
  // Only HTML bodies are decoded, using the response's text encoding name; other types give an
  // empty document.
  const std::string html = is_html(result.response->mime_type())
                               ? decode_html(std::move(result.body), result.response->fields().text_encoding_name)
                               : std::string();
  try {
    page_ = Page::make(html, url, *this,
                       {view->preferences()->java_script_enabled(), view->preferences()->script_time_limit()});
  } catch (const rt::RuntimeError& error) {
    // A RuntimeError while building the page fails the committed load with
    // NSURLErrorResourceUnavailable, using the error's text as the description.
    return fail_committed(
        Error::for_url(NSURLErrorDomain, NSURLErrorResourceUnavailable, data_source_->request()->url()), error.what());
  }
  {
    // The window object is passed as nil.
    const rt::Value args[] = {view, rt::Value(), self_frame()};
    view->tell(Delegate::frame_load, did_clear_window_object, args);
  }
  if (data_source_ != source) return;
  // Parsing and scripts start only after didClearWindowObject, so the delegate can set window
  // properties before any script runs.
  script_loads_ = std::make_unique<ScriptLoads>();
  script_loads_->navigation = std::move(navigation);
  drive_page();
}

void WebFrame::drive_page() {
  ScriptLoads* loads = script_loads_.get();
  if (!loads || loads->driving) return;  // the loop below sees what changed
  const auto keep = self();
  // The copy keeps this Page alive and lets gone notice a replaced page.
  const auto page = page_;
  // Each script, and each delegate told, may stop this load or start another one.
  const auto gone = [&] { return script_loads_.get() != loads || page_ != page; };
  loads->driving = true;
  // Each turn prefers arrived async scripts, then an arrived parser-blocking script, then more
  // parsing, then deferred scripts in order, then DOMContentLoaded. The loop breaks while it waits
  // for a fetch, and script_arrived calls drive_page again.
  for (;;) {
    if (!loads->async_arrived.empty()) {
      const std::size_t n = loads->async_arrived.front();
      loads->async_arrived.pop_front();
      page->run_script(loads->loads[n].script);
      if (gone()) return;
    } else if (loads->blocking) {
      const ScriptLoads::Load& load = loads->loads[*loads->blocking];
      // The parser waits here until its blocking script arrives.
      if (!load.arrived) break;
      loads->blocking.reset();
      page->run_script(load.script);
      if (gone()) return;
    } else if (!loads->parsed) {
      std::optional<Page::Script> script;
      try {
        // Answers the next script the parser reached, or nothing at the end of the document.
        script = page->parse();
      } catch (const rt::RuntimeError& error) {
        // The page's script loads end before the failure is reported.
        script_loads_.reset();
        return fail_committed(
            Error::for_url(NSURLErrorDomain, NSURLErrorResourceUnavailable, data_source_->request()->url()),
            error.what());
      }
      if (gone()) return;
      // An inline script runs at once; a script with src is queued for fetching.
      if (!script)
        loads->parsed = true;
      else if (script->src.empty())
        page->run_script(*script);
      else
        add_script_load(std::move(*script));
      if (gone()) return;
    } else if (loads->deferred_run < loads->deferred.size()) {
      const ScriptLoads::Load& load = loads->loads[loads->deferred[loads->deferred_run]];
      // Deferred scripts run in document order, so an earlier one that has not arrived holds back
      // the rest.
      if (!load.arrived) break;
      ++loads->deferred_run;
      page->run_script(load.script);
      if (gone()) return;
    } else if (!loads->content_loaded) {
      // Set before finish_commit, because that runs handlers and child loads that may call
      // drive_page again.
      loads->content_loaded = true;
      finish_commit();
      if (gone()) return;
    } else {
      break;
    }
  }
  loads->driving = false;
  // The page's load ends once its async scripts ran too.
  if (loads->content_loaded && loads->arrived == loads->loads.size()) {
    // check_complete requires script_loads_ to be gone.
    script_loads_.reset();
    check_complete();
  }
}

void WebFrame::add_script_load(Page::Script script) {
  ScriptLoads* loads = script_loads_.get();
  const auto& page_url = data_source_->request()->url();
  // src is resolved against the page URL. A src that does not resolve keeps its text and gets a
  // null request, which later fails as NSURLErrorBadURL.
  auto script_url = resolve_url(*page_url, script.src);
  if (script_url) script.src = script_url->absolute_string();
  // The 10001st script and every later one is reported on the console and never queued, so none of
  // them blocks the parser.
  if (loads->loads.size() >= max_scripts_per_page)
    return page_script_error("The script " + script.src + " was not loaded: the page has more than " +
                                 std::to_string(max_scripts_per_page) + " scripts.",
                             script.src);
  script.loaded = false;
  const std::size_t n = loads->loads.size();
  // A parser script becomes the one the parser waits for; a deferred script joins the deferred
  // order; an async script is only fetched.
  if (script.timing == Page::Script::Timing::parser) loads->blocking = n;
  if (script.timing == Page::Script::Timing::deferred) loads->deferred.push_back(n);
  // The page URL is the initiator, which bounds what the script request may reach.
  loads->loads.push_back({.script = std::move(script), .request = request_for(std::move(script_url), page_url)});
  pump_scripts();
}

void WebFrame::pump_scripts() {
  ScriptLoads* loads = script_loads_.get();
  if (loads->pumping) return;  // a load that ended at once: the loop below goes on
  loads->pumping = true;
  // Starts loads in order while fewer than six are in flight. With 8 queued and none arrived,
  // loads 0 to 5 start and 6 waits until one arrives.
  while (loads->started < loads->loads.size() && loads->started - loads->arrived < max_script_fetches_at_once) {
    start_script_load(loads->started++);
    // A delegate called while a load starts may end these loads.
    if (script_loads_.get() != loads) return;
  }
  loads->pumping = false;
}

void WebFrame::start_script_load(std::size_t n) {
  const auto view = web_view();
  ScriptLoads* loads = script_loads_.get();
  auto& load = loads->loads[n];
  // A src that did not resolve fails at once as a bad URL and counts as arrived, so parsing goes
  // on.
  if (!load.request) {
    const std::string& src = load.script.src;
    return script_failed(n, Error::for_url(NSURLErrorDomain, NSURLErrorBadURL, Url::from_string(src)));
  }
  load.identifier = load.request;
  if (view->delegate_answers(Delegate::resource_load, identifier_for_initial_request)) {
    const rt::Value args[] = {view, load.request, data_source_};
    const rt::Value identifier = view->tell(Delegate::resource_load, identifier_for_initial_request, args);
    if (script_loads_.get() != loads) return;
    // The identifier is stored only when these loads are still current.
    loads->loads[n].identifier = identifier;
  }
  send_script_request(n, nullptr);
}

// redirect_response is null for the first request, and is the redirect's response on later hops.
void WebFrame::send_script_request(std::size_t n, const std::shared_ptr<UrlResponse>& redirect_response) {
  const auto view = web_view();
  ScriptLoads* loads = script_loads_.get();
  if (view->delegate_answers(Delegate::resource_load, will_send_request)) {
    auto& load = loads->loads[n];
    const rt::Value args[] = {view, load.identifier, load.request,
                              redirect_response ? rt::Value(redirect_response) : rt::Value(), data_source_};
    const rt::Value answer = view->tell(Delegate::resource_load, will_send_request, args);
    if (script_loads_.get() != loads) return;
    auto& same = loads->loads[n];
    // Nil cancels this script load, which is then reported and counted as arrived like any other
    // failure.
    if (answer.is_nil())
      return script_failed(n, Error::for_url(NSURLErrorDomain, NSURLErrorCancelled, same.request->url()));
    if (auto* replaced = answer.if_a<UrlRequest>())
      same.request = std::static_pointer_cast<UrlRequest>(replaced->self());
  }
  auto& load = loads->loads[n];
  // The callback finds its load by index; it does nothing once script_loads_ holds a different
  // ScriptLoads.
  load.fetch = std::make_unique<Fetch>(load.request,
                                       [weak = std::weak_ptr<WebFrame>(self_frame()), loads, n](FetchResult result) {
                                         const auto frame = weak.lock();
                                         if (frame && frame->script_loads_.get() == loads)
                                           frame->on_script_hop(n, std::move(result));
                                       });
}

void WebFrame::on_script_hop(std::size_t n, FetchResult result) {
  const auto view = web_view();
  if (!view) return;
  const auto keep = self();
  ScriptLoads* loads = script_loads_.get();
  if (result.error) return script_failed(n, result.error);
  auto& load = loads->loads[n];
  if (result.redirect_to) {
    if (++load.hops > max_redirects)
      return script_failed(n, Error::for_url(NSURLErrorDomain, NSURLErrorHTTPTooManyRedirects, result.redirect_to));
    // Script redirects always continue with GET, keeping the original initiator. They pass
    // willSendRequest again with the redirect response, but not the navigation policy.
    load.request = request_for(result.redirect_to, load.request->initiator());
    return send_script_request(n, result.response);
  }
  // bytes sums every script of the page, so the limit is shared. The script whose body pushes the
  // total past max_response_body_bytes fails, and its size stays counted.
  if ((loads->bytes += result.body.size()) > max_response_body_bytes)
    return script_failed(n, Error::for_url(NSURLErrorDomain, NSURLErrorDataLengthExceedsMaximum, load.request->url()));
  if (view->delegate_answers(Delegate::resource_load, did_receive_response)) {
    const rt::Value args[] = {view, load.identifier, result.response, data_source_};
    view->tell(Delegate::resource_load, did_receive_response, args);
    if (script_loads_.get() != loads) return;
  }
  if (view->delegate_answers(Delegate::resource_load, did_finish_loading)) {
    const rt::Value args[] = {view, loads->loads[n].identifier, data_source_};
    view->tell(Delegate::resource_load, did_finish_loading, args);
    if (script_loads_.get() != loads) return;
  }
  Page::Script& script = loads->loads[n].script;
  // A status of 400 or more still counts as arrived, but leaves the script unloaded and reports it
  // on the console.
  if (const int status = result.response->fields().status_code; status >= 400) {
    page_script_error(
        "The script " + script.src + " was not loaded: the server answered " + std::to_string(status) + ".",
        script.src);
    if (script_loads_.get() != loads) return;
  } else {
    const auto encoding = encoding_for_label(result.response->fields().text_encoding_name);
    // A missing or unknown charset label decodes as UTF-8.
    script.text = decode_text(std::move(result.body), encoding.value_or(TextEncoding::utf8));
    script.loaded = true;
  }
  script_arrived(n);
}

// Reports to the resource delegate and the console, then marks the script arrived so a waiting
// parser and the page's end are not held back.
void WebFrame::script_failed(std::size_t n, const std::shared_ptr<Error>& error) {
  const auto view = web_view();
  if (!view) return;
  const auto keep = self();
  ScriptLoads* loads = script_loads_.get();
  if (view->delegate_answers(Delegate::resource_load, did_fail_loading)) {
    const rt::Value args[] = {view, loads->loads[n].identifier, error, data_source_};
    view->tell(Delegate::resource_load, did_fail_loading, args);
    if (script_loads_.get() != loads) return;
  }
  const std::string& src = loads->loads[n].script.src;
  page_script_error("The script " + src + " was not loaded: " + error->localized_description(), src);
  if (script_loads_.get() != loads) return;
  script_arrived(n);
}

// An arrival frees a fetch slot, so pump_scripts starts the next load before drive_page runs
// anything; async scripts queue to run in arrival order.
void WebFrame::script_arrived(std::size_t n) {
  ScriptLoads* loads = script_loads_.get();
  loads->loads[n].arrived = true;
  ++loads->arrived;
  if (loads->loads[n].script.timing == Page::Script::Timing::async) loads->async_arrived.push_back(n);
  pump_scripts();
  if (script_loads_.get() == loads) drive_page();
}

void WebFrame::finish_commit() {
  const auto view = web_view();
  if (!view || !page_) return;
  const auto keep = self();
  const auto source = data_source_;
  const std::string url = data_source_->request()->url()->absolute_string();
  // DOMContentLoaded runs first; its handlers may stop the page or start another load.
  page_->dispatch_content_loaded();
  if (data_source_ != source || !page_ || !script_loads_) return;
  // The main resource's didFinishLoading is sent only after DOMContentLoaded, with the
  // navigation's identifier.
  if (view->delegate_answers(Delegate::resource_load, did_finish_loading)) {
    const rt::Value args[] = {view, script_loads_->navigation->identifier, data_source_};
    view->tell(Delegate::resource_load, did_finish_loading, args);
    if (data_source_ != source) return;
  }
  const Page::Scan found = page_->scan();
  // A meta refresh is scheduled only when no client redirect is pending, such as one a script's
  // location change scheduled. An empty URL refreshes the page itself, and a delay of one second
  // or less replaces the history item.
  if (const auto& refresh = found.refresh; refresh && !client_redirect_) {
    const auto target =
        refresh->url.empty() ? Url::from_string(url) : resolve_url(*data_source_->request()->url(), refresh->url);
    if (target) schedule_client_redirect(target, refresh->delay, refresh->delay <= 1);
  }
  for (const auto& element : found.frames) {
    // Each frame element gets a child in children_ before the child loads, so is_loading and the
    // frame limits see it.
    auto child = rt::make<WebFrame>(view_, element.name, std::weak_ptr<WebFrame>(self_frame()));
    children_.push_back(child);
    const auto& page_url = data_source_->request()->url();
    child->load(request_for(resolve_url(*page_url, element.src), page_url), WebNavigationTypeOther);
    if (data_source_ != source) return;
  }
}

// Only the request changes and the page stays; in the main frame a history item is added with the
// page's current title.
void WebFrame::change_location_within_page(const std::shared_ptr<UrlRequest>& request) {
  const auto view = web_view();
  if (!view || !data_source_) return;
  data_source_->set_request(request);
  if (is_main_frame()) {
    const std::string url = request->url()->absolute_string();
    view->back_forward_list()->add_item(rt::make<WebHistoryItem>(url, url, data_source_->page_title()));
  }
  const rt::Value args[] = {view, self_frame()};
  view->tell(Delegate::frame_load, did_change_location_within_page, args);
}

// Drops the navigation and returns the frame to its committed state: complete if it has a page,
// idle if not. The parent then rechecks whether all its children are done.
void WebFrame::fail_provisional(const std::shared_ptr<Error>& error) {
  const auto keep = self();
  navigation_.reset();
  pending_listener_.reset();
  provisional_.reset();
  phase_ = data_source_ ? Phase::complete : Phase::idle;
  if (const auto view = web_view()) {
    const rt::Value args[] = {view, error, self_frame()};
    view->tell(Delegate::frame_load, did_fail_provisional, args);
  }
  if (const auto parent = parent_frame()) parent->check_complete();
}

// The description is replaced by reason. The page stays, and the frame counts as complete.
void WebFrame::fail_committed(const std::shared_ptr<Error>& error, const std::string& reason) {
  const auto keep = self();
  error->user_info()->set(std::string(NSLocalizedDescriptionKey), reason);
  phase_ = Phase::complete;
  if (const auto view = web_view()) {
    const rt::Value args[] = {view, error, self_frame()};
    view->tell(Delegate::frame_load, did_fail, args);
  }
  if (const auto parent = parent_frame()) parent->check_complete();
}

// A committed frame completes only when its scripts are done and no child is loading. The load
// event runs before didFinishLoad, a pending client redirect is armed only then, and each
// completion walks up so parents complete in turn.
void WebFrame::check_complete() {
  if (phase_ != Phase::committed || script_loads_) return;
  for (const auto& child : children_)
    if (child->is_loading()) return;
  const auto keep = self();
  phase_ = Phase::complete;
  const auto source = data_source_;
  if (page_) page_->dispatch_load();
  if (data_source_ != source) return;
  if (const auto view = web_view()) {
    const rt::Value args[] = {view, self_frame()};
    view->tell(Delegate::frame_load, did_finish, args);
  }
  arm_client_redirect();
  if (const auto parent = parent_frame()) parent->check_complete();
}

// Children stop first. With report, a provisional load fails with NSURLErrorCancelled and a
// committed one reports didFail with that code; without it, both end silently. A committed page
// stays shown, though its script loads end.
void WebFrame::stop_own_load(bool report) {
  const auto keep = self();
  for (const auto& child : children_) child->stop_own_load(report);
  cancel_policy_check();
  cancel_client_redirect();
  const auto view = web_view();
  if (phase_ == Phase::provisional) {
    const auto url = navigation_->request->url();
    if (report) return fail_provisional(Error::for_url(NSURLErrorDomain, NSURLErrorCancelled, url));
    navigation_.reset();
    provisional_.reset();
    phase_ = data_source_ ? Phase::complete : Phase::idle;
  } else if (phase_ == Phase::committed) {
    script_loads_.reset();
    phase_ = Phase::complete;
    if (report && view) {
      const rt::Value args[] = {
          view, Error::for_url(NSURLErrorDomain, NSURLErrorCancelled, data_source_->request()->url()), self_frame()};
      view->tell(Delegate::frame_load, did_fail, args);
    }
  }
}

void WebFrame::stop_loading() { stop_own_load(true); }

void WebFrame::reload() {
  // Reloads the current request, replacing its history item. Reloads skip the within-page
  // shortcut, so a URL with a fragment loads fully.
  if (data_source_) load(data_source_->request(), WebNavigationTypeReload, true);
}

// A new redirect cancels any earlier one, telling the delegate, and takes a new token. It replaces
// history when asked, or when the frame is still loading.
void WebFrame::schedule_client_redirect(std::shared_ptr<Url> url, double delay, bool replace) {
  const auto view = web_view();
  if (!view) return;
  cancel_client_redirect();
  const int token = next_redirect_token_++;
  client_redirect_ = ClientRedirect{url, delay, replace || phase_ != Phase::complete, token, false};
  // The fire date is seconds since 1970 plus the delay.
  const rt::Value args[] = {view, url, delay, seconds_since_1970() + delay, self_frame()};
  view->tell(Delegate::frame_load, will_perform_client_redirect, args);
  // Armed at once only when the frame is idle or complete; otherwise check_complete arms it, so
  // the timer starts once the page finished.
  if (phase_ == Phase::complete || phase_ == Phase::idle) arm_client_redirect();
}

void WebFrame::arm_client_redirect() {
  // armed keeps a second call from posting a second timer.
  if (!client_redirect_ || client_redirect_->armed) return;
  client_redirect_->armed = true;
  const auto delay =
      std::chrono::duration_cast<DispatchQueue::Duration>(std::chrono::duration<double>(client_redirect_->delay));
  DispatchQueue::main().post_after(delay,
                                   [weak = std::weak_ptr<WebFrame>(self_frame()), token = client_redirect_->token] {
                                     const auto frame = weak.lock();
                                     // Only the redirect with the same token fires, so a redirect
                                     // that was cancelled or replaced never loads.
                                     if (!frame || !frame->client_redirect_ || frame->client_redirect_->token != token)
                                       return;
                                     // Copied and cleared before load, since load may schedule a
                                     // new redirect.
                                     const ClientRedirect redirect = *frame->client_redirect_;
                                     frame->client_redirect_.reset();
                                     const auto& source = frame->data_source_;
                                     frame->load(request_for(redirect.url, source ? source->request()->url() : nullptr),
                                                 WebNavigationTypeOther, redirect.replace);
                                   });
}

// Clearing the redirect makes an already posted timer find no match, and the delegate hears of the
// cancel.
void WebFrame::cancel_client_redirect() {
  if (!client_redirect_) return;
  client_redirect_.reset();
  if (const auto view = web_view()) {
    const rt::Value args[] = {view, self_frame()};
    view->tell(Delegate::frame_load, did_cancel_client_redirect, args);
  }
}

// Empty or _self gives this frame; _blank gives none, meaning a new window. _parent gives the
// parent, or this frame at the top. _top gives the main frame. Any other name gives the frame of
// this view with that name, or none.
std::shared_ptr<WebFrame> WebFrame::target_frame(const std::string& target) {
  if (target.empty() || target == "_self") return self_frame();
  if (target == "_blank") return nullptr;
  if (target == "_parent") return parent_frame() ? parent_frame() : self_frame();
  const auto view = web_view();
  if (!view) return nullptr;
  if (target == "_top") return view->main_frame();
  return view->main_frame()->find_frame_named(target);
}

void WebFrame::page_set_location(const std::string& url, bool replace) {
  if (!page_) return;
  auto target = resolve_url(*data_source_->request()->url(), url);
  if (!target) return;
  // A fragment move loads at once. Any other location change becomes a client redirect with no
  // delay, fired from the main queue.
  if (within_page(data_source_->request()->url(), target)) return load(request_for(target), WebNavigationTypeOther);
  schedule_client_redirect(std::move(target), 0, replace);
}

// Goes to the UI delegate's console message as a dictionary with message and sourceURL keys;
// dropped when no delegate answers.
void WebFrame::page_script_error(const std::string& message, const std::string& source_url) {
  const auto view = web_view();
  if (!view || !view->delegate_answers(Delegate::ui, add_message_to_console)) return;
  const rt::Value args[] = {view, rt::dict({{"message", message}, {"sourceURL", source_url}}), source_url};
  view->tell(Delegate::ui, add_message_to_console, args);
}

void WebFrame::page_title_changed(const std::string& title) {
  const auto view = web_view();
  if (!view || !data_source_) return;
  // The data source and, in the main frame, the current history item take the title before the
  // delegate hears it.
  data_source_->set_page_title(title);
  if (is_main_frame())
    if (const auto item = view->back_forward_list()->current_item()) item->set_title(title);
  const rt::Value args[] = {view, title, self_frame()};
  view->tell(Delegate::frame_load, did_receive_title, args);
}

void WebFrame::page_open_window(const std::string& url, const std::string& name) {
  if (!data_source_) return;
  const auto& page_url = data_source_->request()->url();
  // An empty URL opens about:blank. A name other than _blank that matches a frame loads there;
  // anything else asks for a new window under that name.
  const auto target = url.empty() ? Url::from_string("about:blank") : resolve_url(*page_url, url);
  if (!target) return;
  if (!name.empty() && name != "_blank")
    if (const auto frame = target_frame(name))
      return frame->load(request_for(target, page_url), WebNavigationTypeOther);
  open_new_window(request_for(target, page_url), name, WebNavigationTypeOther);
}

void WebFrame::page_follow_link(const std::string& url, const std::string& target) {
  navigate_from_page(url, target, WebNavigationTypeLinkClicked);
}

void WebFrame::page_submit_form(const std::string& url, const std::string& target,
                                const std::optional<std::string>& post_body) {
  navigate_from_page(url, target, WebNavigationTypeFormSubmitted, post_body);
}

void WebFrame::navigate_from_page(const std::string& url, const std::string& target, WebNavigationType type,
                                  const std::optional<std::string>& post_body) {
  if (!data_source_) return;
  const auto& page_url = data_source_->request()->url();
  auto resolved = resolve_url(*page_url, url);
  if (!resolved) return;
  // A form body makes a POST request, otherwise GET; both carry the page URL as initiator. An
  // unknown target name, or _blank, opens a new window.
  const auto request = post_body ? rt::make<UrlRequest>(std::move(resolved), "POST", page_url, *post_body)
                                 : request_for(std::move(resolved), page_url);
  if (const auto frame = target_frame(target)) return frame->load(request, type);
  open_new_window(request, target, type);
}

void WebFrame::open_new_window(const std::shared_ptr<UrlRequest>& request, const std::string& name,
                               WebNavigationType type) {
  const auto view = web_view();
  if (!view) return;
  // The listener holds the view weakly. On use, the UI delegate must answer
  // createWebViewWithRequest: with a web view, which then loads the request and is shown; any
  // other answer drops the load.
  auto listener =
      std::make_shared<WebPolicyDecisionListener>([weak = std::weak_ptr<WebView>(view), request](PolicyDecision d) {
        const auto view = weak.lock();
        if (!view) return;
        if (d == PolicyDecision::download) return view->start_download(request, nullptr, {});
        if (d != PolicyDecision::use) return;
        const rt::Value args[] = {view, request};
        const rt::Value answer = view->tell(Delegate::ui, create_web_view, args);
        const auto* opened = answer.if_a<WebView>();
        if (!opened) return;
        const auto other = std::static_pointer_cast<WebView>(const_cast<WebView*>(opened)->self());
        other->main_frame()->load(request, WebNavigationTypeOther);
        const rt::Value show[] = {other};
        other->tell(Delegate::ui, web_view_show, show);
      });
  if (view->delegate_answers(Delegate::policy, decide_new_window)) {
    const rt::Value args[] = {view, action_information(type, request->url()), request, name, listener};
    view->tell(Delegate::policy, decide_new_window, args);
  } else {
    // Without a new-window policy delegate, use is decided at once.
    listener->use();
  }
}

void WebView::init(rt::Rect frame, std::string frame_name, std::string group_name) {
  set_frame(frame);
  frame_name_ = std::move(frame_name);
  group_name_ = std::move(group_name);
}

std::shared_ptr<WebFrame> WebView::main_frame() {
  // Made on first use under the view's frame name, so init must run before mainFrame is first read
  // for that name to apply.
  if (!main_frame_)
    main_frame_ = rt::make<WebFrame>(std::static_pointer_cast<WebView>(self()), frame_name_, std::weak_ptr<WebFrame>());
  return main_frame_;
}

std::optional<std::string> WebView::main_frame_url() {
  const auto frame = main_frame();
  // A provisional load's URL is answered ahead of the committed one.
  const auto& source = frame->provisional_data_source() ? frame->provisional_data_source() : frame->data_source();
  if (!source) return std::nullopt;
  return source->request()->url()->absolute_string();
}

void WebView::set_main_frame_url(const std::string& url) {
  // Text that does not parse as a URL is ignored.
  if (auto parsed = Url::from_string(url)) main_frame()->load(request_for(std::move(parsed)), WebNavigationTypeOther);
}

std::string WebView::main_frame_title() {
  const auto& source = main_frame()->data_source();
  return source ? source->page_title() : std::string();
}

bool WebView::is_loading() { return main_frame()->is_loading(); }

void WebView::stop_loading() { main_frame()->stop_loading(); }

void WebView::reload() { main_frame()->reload(); }

bool WebView::go_to_back_forward_item(const std::shared_ptr<WebHistoryItem>& item) {
  // Only items in this view's list are accepted. The load carries the item, so the list moves to
  // it only at commit, and a load that never commits leaves the list as it was.
  if (!item || !back_forward_->contains_item(item)) return false;
  main_frame()->load(request_for(Url::from_string(item->url_string())), WebNavigationTypeBackForward, false, item);
  return true;
}

bool WebView::go_back() { return go_to_back_forward_item(back_forward_->back_item()); }

bool WebView::go_forward() { return go_to_back_forward_item(back_forward_->forward_item()); }

rt::Value WebView::delegate(Delegate which) const {
  // Delegates are held weakly: one freed elsewhere reads as nil and receives nothing.
  const auto object = delegates_[static_cast<int>(which)].lock();
  return object ? rt::Value(object) : rt::Value();
}

void WebView::set_delegate(Delegate which, const rt::Value& delegate) {
  const rt::ObjectRef* object = delegate.if_object();
  // A value that is not an object clears the slot.
  delegates_[static_cast<int>(which)] = object ? *object : nullptr;
}

bool WebView::delegate_answers(Delegate which, rt::Symbol selector) const {
  const rt::Value target = delegate(which);
  return !target.is_nil() && rt::responds_to(target, selector);
}

rt::Value WebView::tell(Delegate which, rt::Symbol selector, rt::Args args) {
  const rt::Value target = delegate(which);
  // An unanswered message gives nil, so callers check delegate_answers first wherever a nil answer
  // would mean something.
  if (target.is_nil() || !rt::responds_to(target, selector)) return {};
  return rt::send_args(target, selector, args);
}

void WebView::start_download(const std::shared_ptr<UrlRequest>& request, const std::shared_ptr<UrlResponse>& response,
                             std::string body) {
  // Does nothing until a starter is set.
  if (download_starter_) download_starter_(request, response, std::move(body));
}

void init_webkit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Runs once; URL loading, history and policy classes are registered before the classes that
    // use them.
    init_url_loading();
    init_web_history();
    init_web_policy();

    rt::define_class<WebPreferences>("WebPreferences")
        .def("developerExtrasEnabled", &WebPreferences::developer_extras_enabled)
        .def("setDeveloperExtrasEnabled:", &WebPreferences::set_developer_extras_enabled)
        .def("isJavaScriptEnabled", &WebPreferences::java_script_enabled)
        .def("setJavaScriptEnabled:", &WebPreferences::set_java_script_enabled)
        .def("scriptTimeLimit", &WebPreferences::script_time_limit)
        .def("setScriptTimeLimit:", &WebPreferences::set_script_time_limit);

    rt::Class& source = rt::define_class<WebDataSource>("WebDataSource");
    source.def("webFrame", &WebDataSource::web_frame);
    source.def("initialRequest", [](WebDataSource& self) { return self.initial_request(); });
    source.def("request", [](WebDataSource& self) { return self.request(); });
    source.def("response", [](WebDataSource& self) { return self.response(); });
    source.def("pageTitle", [](WebDataSource& self) {
      // An empty title answers nil.
      return self.page_title().empty() ? rt::Value() : rt::Value(self.page_title());
    });
    source.def("isLoading", &WebDataSource::is_loading);

    rt::Class& frame = rt::define_class<WebFrame>("WebFrame");
    frame.def("name", &WebFrame::name);
    frame.def("webView", &WebFrame::web_view);
    frame.def("parentFrame", &WebFrame::parent_frame);
    frame.def("childFrames", [](WebFrame& self) { return self.child_frames(); });
    frame.def("dataSource", [](WebFrame& self) { return self.data_source(); });
    frame.def("provisionalDataSource", [](WebFrame& self) { return self.provisional_data_source(); });
    frame.def("findFrameNamed:", &WebFrame::find_frame_named);
    frame.def("loadRequest:", &WebFrame::load_request);
    frame.def("stopLoading", &WebFrame::stop_loading);
    frame.def("reload", &WebFrame::reload);

    rt::Class& view = define_view_class<WebView>("WebView", rt::class_named("NSView"));
    view.def_class("canShowMIMEType:", [](rt::Object&, std::string type) { return WebView::can_show_mime_type(type); });
    view.def("initWithFrame:frameName:groupName:",
             [](WebView& self, const rt::Value& frame, const rt::Value& name, const rt::Value& group) {
               // A nil frame gives an empty rect.
               self.init(frame.is_nil() ? rt::Rect{} : frame.as_rect(), name.to_text(), group.to_text());
               return self.self();
             });
    view.def("mainFrame", &WebView::main_frame);
    view.def("mainFrameURL", &WebView::main_frame_url);
    view.def("setMainFrameURL:", &WebView::set_main_frame_url);
    view.def("mainFrameTitle", &WebView::main_frame_title);
    view.def("isLoading", &WebView::is_loading);
    view.def("stopLoading:", [](WebView& self, const rt::Value&) { self.stop_loading(); });
    view.def("reload:", [](WebView& self, const rt::Value&) { self.reload(); });
    view.def("goBack", &WebView::go_back);
    view.def("goForward", &WebView::go_forward);
    view.def("goBack:", [](WebView& self, const rt::Value&) { self.go_back(); });
    view.def("goForward:", [](WebView& self, const rt::Value&) { self.go_forward(); });
    view.def("goToBackForwardItem:", &WebView::go_to_back_forward_item);
    view.def("canGoBack", &WebView::can_go_back);
    view.def("canGoForward", &WebView::can_go_forward);
    view.def("backForwardList", [](WebView& self) { return self.back_forward_list(); });
    view.def("preferences", [](WebView& self) { return self.preferences(); });
    view.def("groupName", &WebView::group_name);
    struct Slot {
      const char* getter;
      const char* setter;
      Delegate which;
    };
    // Each delegate slot gets a getter and a setter; init_web_download later defines
    // setDownloadDelegate: again with a version that also installs the download starter.
    for (const Slot& slot : {Slot{"frameLoadDelegate", "setFrameLoadDelegate:", Delegate::frame_load},
                             Slot{"resourceLoadDelegate", "setResourceLoadDelegate:", Delegate::resource_load},
                             Slot{"policyDelegate", "setPolicyDelegate:", Delegate::policy},
                             Slot{"UIDelegate", "setUIDelegate:", Delegate::ui},
                             Slot{"downloadDelegate", "setDownloadDelegate:", Delegate::download}}) {
      const Delegate which = slot.which;
      view.def(slot.getter, [which](WebView& self) { return self.delegate(which); });
      view.def(slot.setter, [which](WebView& self, const rt::Value& d) { self.set_delegate(which, d); });
    }
  });
}

}  // namespace platform
