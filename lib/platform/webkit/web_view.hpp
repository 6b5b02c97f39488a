// The web view (WebView), its frames (WebFrame), their data sources (WebDataSource) and its
// preferences (WebPreferences): an in-process engine with the legacy web view's delegate contract.
//
// Contract (main thread only; loads run on the main run loop, one fetch thread per hop):
// - A load of a frame runs: navigation policy (the policy delegate's
//   webView:decidePolicyForNavigationAction:request:frame:decisionListener:) → use:
//   webView:didStartProvisionalLoadForFrame: → per hop the resource-load delegate's
//   identifierForInitialRequest / willSendRequest:redirectResponse: (the data source's request is
//   already the new one), and for a server redirect webView:didReceiveServerRedirectForProvisional
//   LoadForFrame: followed by the navigation policy of the new request → the response (resource
//   didReceiveResponse:) and its MIME-type policy → webView:didCommitLoadForFrame: →
//   webView:didClearWindowObject:forFrame: → the page parsed, each script run as the parser
//   reaches it (below) → webView:didReceiveTitle:forFrame: (when the page has a title, and again
//   whenever its scripts change it) → DOMContentLoaded → resource didFinishLoadingFromDataSource:
//   → the sub-frames' loads → the page's load event → webView:didFinishLoadForFrame: once every
//   sub-frame has finished or failed and every async script ran or failed.
// - Bounds on frames: a sub-frame may not load the page of one of its ancestors, nest deeper than
//   16 frames, or make a web view hold more than 100 frames; such a load fails before its fetch
//   (WebKitErrorFrameLoadInterruptedByPolicyChange, 102, with the reason as its description).
//   A page whose document cannot be made or parsed (its parse stopped past the script time limit)
//   fails its committed load (NSURLErrorResourceUnavailable, -1008, with the reason).
// - A form sent by its submit button or form.submit() loads its action with the form's fields
//   urlencoded: a GET form's as the query, a POST form's as the request's body (sent as
//   application/x-www-form-urlencoded; other methods are not sent), as
//   WebNavigationTypeFormSubmitted (1) through the navigation policy, into the frame its target
//   names, with the page as the request's initiator. A redirect after a POST is followed with GET
//   (with the method and body kept for 307 and 308).
// - External scripts (`<script src>`, resolved against the page) are fetched with the page as
//   initiator (so a remote page never runs a file's script), at most 6 at once, each told to the
//   resource-load delegate as any resource; together their bodies keep to one response's limit
//   (past it, the rest fail with NSURLErrorDataLengthExceedsMaximum); a page loads at most 10000.
//   A script is decoded by its response's charset (UTF-8 by default). One that fails to load, or
//   answers an HTTP error status, is reported as a script error and skipped.
// - Scripts run as a browser runs them: an inline one when the parser reaches its end (it sees the
//   elements before it, not those after); for an external one the parser waits until it has been
//   fetched and run, with the main thread free meanwhile; `defer` ones in order once the document
//   is parsed (readyState "interactive"), before DOMContentLoaded; `async` ones when they arrive.
//   A stop or a new load of the frame drops the fetches still running and runs no more scripts.
// - A page's script error (a throw nobody caught, a script stopped past its time limit or memory
//   budget) reaches the UI delegate's webView:addMessageToConsole:withSource: as a dictionary with
//   "message" and "sourceURL".
// - Failures before the commit: webView:didFailProvisionalLoadWithError:forFrame:; a failure of a
//   committed load whose sub-frames are loading: webView:didFailLoadWithError:forFrame:. A failed
//   provisional load leaves the page that was there.
// - stopLoading: fails the loads under way of the frame and its sub-frames at once with
//   NSURLErrorCancelled (-999), drops an undecided policy decision and cancels a scheduled client
//   redirect (webView:didCancelClientRedirectForFrame:). A new load of a frame does the same to
//   the one it replaces once its own navigation is allowed.
// - The response policy: "use" of a type the view cannot show reports
//   webView:unableToImplementPolicyWithError:frame: (WebKitErrorCannotShowMIMEType, 100) and fails
//   the load (WebKitErrorFrameLoadInterruptedByPolicyChange, 102), as "ignore" and "download" do;
//   "download" hands the request, the response and the body to the download starter. Without a
//   policy delegate, navigations and shown types are used and other types ignored.
// - Client redirects (a script setting the location, a meta refresh): willPerformClientRedirect
//   ToURL:delay:fireDate:forFrame: when scheduled (the fire date as seconds since 1970); the new
//   load starts after the delay, and not before the page has finished loading. Loads made while
//   the page is still loading, location.replace and refreshes of at most a second replace the
//   current history item instead of adding one.
// - window.open, and links with a target that names no frame, ask the new-window policy
//   (webView:decidePolicyForNewWindowAction:request:newFrameName:decisionListener:); on use the
//   UI delegate's webView:createWebViewWithRequest: answers the web view that loads the request,
//   which is then shown (webViewShow:).
// - Delegates are not retained, as on the platform: whoever sets one keeps it alive.
// - The view draws nothing (a blank view in the view tree): pages are not laid out or painted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/view.hpp"
#include "platform/webkit/fetch.hpp"
#include "platform/webkit/page.hpp"
#include "platform/webkit/url_loading.hpp"
#include "platform/webkit/web_history.hpp"
#include "platform/webkit/web_policy.hpp"
#include "runtime/object.hpp"

namespace platform {

class WebView;
class WebFrame;

class WebPreferences : public rt::Object {
 public:
  bool developer_extras_enabled() const { return developer_extras_; }
  void set_developer_extras_enabled(bool on) { developer_extras_ = on; }
  bool java_script_enabled() const { return java_script_; }
  void set_java_script_enabled(bool on) { java_script_ = on; }
  // Seconds a page's script may run at one go before it is stopped (not positive: the default).
  double script_time_limit() const { return script_time_limit_; }
  void set_script_time_limit(double seconds) {
    script_time_limit_ = seconds > 0 ? seconds : Page::default_script_time_limit;
  }

 private:
  bool developer_extras_ = false;
  bool java_script_ = true;
  double script_time_limit_ = Page::default_script_time_limit;
};

class WebDataSource : public rt::Object {
 public:
  WebDataSource(std::weak_ptr<WebFrame> frame, std::shared_ptr<UrlRequest> request);

  std::shared_ptr<WebFrame> web_frame() const { return frame_.lock(); }
  const std::shared_ptr<UrlRequest>& initial_request() const { return initial_request_; }
  const std::shared_ptr<UrlRequest>& request() const { return request_; }
  void set_request(std::shared_ptr<UrlRequest> request) { request_ = std::move(request); }
  const std::shared_ptr<UrlResponse>& response() const { return response_; }
  void set_response(std::shared_ptr<UrlResponse> response) { response_ = std::move(response); }
  const std::string& page_title() const { return title_; }
  void set_page_title(std::string title) { title_ = std::move(title); }
  bool is_loading() const;

 private:
  std::weak_ptr<WebFrame> frame_;
  std::shared_ptr<UrlRequest> initial_request_;
  std::shared_ptr<UrlRequest> request_;
  std::shared_ptr<UrlResponse> response_;
  std::string title_;
};

class WebFrame : public rt::Object, public PageClient {
 public:
  enum class Phase { idle, deciding, provisional, committed, complete };

  WebFrame(std::weak_ptr<WebView> view, std::string name, std::weak_ptr<WebFrame> parent);
  ~WebFrame() override;

  const std::string& name() const { return name_; }
  std::shared_ptr<WebView> web_view() const { return view_.lock(); }
  std::shared_ptr<WebFrame> parent_frame() const { return parent_.lock(); }
  const std::vector<std::shared_ptr<WebFrame>>& child_frames() const { return children_; }
  const std::shared_ptr<WebDataSource>& data_source() const { return data_source_; }
  const std::shared_ptr<WebDataSource>& provisional_data_source() const { return provisional_; }
  std::shared_ptr<WebFrame> find_frame_named(const std::string& name);
  Phase phase() const { return phase_; }
  // True while this frame or one of its sub-frames is loading.
  bool is_loading() const;
  // The committed page, or nullptr.
  const std::shared_ptr<Page>& page() const { return page_; }

  void load_request(std::shared_ptr<UrlRequest> request);
  void load(std::shared_ptr<UrlRequest> request, WebNavigationType type, bool replace_history = false,
            std::shared_ptr<WebHistoryItem> history_target = nullptr);
  void stop_loading();
  void reload();

  // PageClient
  void page_set_location(const std::string& url, bool replace) override;
  void page_open_window(const std::string& url, const std::string& name) override;
  void page_follow_link(const std::string& url, const std::string& target) override;
  void page_submit_form(const std::string& url, const std::string& target,
                        const std::optional<std::string>& post_body) override;
  void page_script_error(const std::string& message, const std::string& source_url) override;
  void page_title_changed(const std::string& title) override;

 private:
  struct Navigation;
  struct ScriptLoads;
  struct ClientRedirect {
    std::shared_ptr<Url> url;
    double delay = 0;
    bool replace = false;
    int token = 0;
    bool armed = false;
  };

  bool is_main_frame() const;
  std::shared_ptr<WebFrame> self_frame() { return std::static_pointer_cast<WebFrame>(self()); }
  rt::DictRef action_information(WebNavigationType type, const std::shared_ptr<Url>& url) const;
  void ask_navigation_policy(std::shared_ptr<UrlRequest> request, WebNavigationType type,
                             std::function<void(PolicyDecision)> then);
  void start_provisional();
  void fetch_hop();
  void on_hop(FetchResult result);
  void on_response_decided(PolicyDecision decision, FetchResult result);
  void commit(FetchResult result);
  // The committed page is parsed and its scripts run as their turn comes (drive_page): an inline
  // one where the parser reaches it; an external one the parser waits for until it arrives; async
  // ones as they arrive; deferred ones in order once the document is parsed; then finish_commit.
  // External scripts are fetched, a few at once, each through the resource-load delegate.
  void drive_page();
  void add_script_load(Page::Script script);
  void pump_scripts();
  void start_script_load(std::size_t n);
  void send_script_request(std::size_t n, const std::shared_ptr<UrlResponse>& redirect_response);
  void on_script_hop(std::size_t n, FetchResult result);
  void script_failed(std::size_t n, const std::shared_ptr<Error>& error);
  void script_arrived(std::size_t n);
  void finish_commit();
  void change_location_within_page(const std::shared_ptr<UrlRequest>& request);
  void fail_provisional(const std::shared_ptr<Error>& error);
  // A link followed or a form sent by the page, into the frame `target` names or a new window.
  void navigate_from_page(const std::string& url, const std::string& target, WebNavigationType type,
                          const std::optional<std::string>& post_body = std::nullopt);
  // Why this frame may not load `url` (one of its ancestors shows it; too deep; too many frames).
  std::shared_ptr<Error> refused_frame_load(const std::shared_ptr<Url>& url);
  // Ends a committed load whose page could not be made or parsed, with `reason` as the error's
  // description.
  void fail_committed(const std::shared_ptr<Error>& error, const std::string& reason);
  void check_complete();
  void schedule_client_redirect(std::shared_ptr<Url> url, double delay, bool replace);
  void arm_client_redirect();
  void cancel_client_redirect();
  void cancel_policy_check();
  void stop_own_load(bool report);
  void open_new_window(const std::shared_ptr<UrlRequest>& request, const std::string& name, WebNavigationType type);
  std::shared_ptr<WebFrame> target_frame(const std::string& target);

  std::weak_ptr<WebView> view_;
  std::string name_;
  std::weak_ptr<WebFrame> parent_;
  std::vector<std::shared_ptr<WebFrame>> children_;
  Phase phase_ = Phase::idle;
  std::shared_ptr<WebDataSource> data_source_;
  std::shared_ptr<WebDataSource> provisional_;
  std::shared_ptr<Page> page_;
  std::unique_ptr<Navigation> navigation_;     // the load under way, from its decision to its commit
  std::unique_ptr<ScriptLoads> script_loads_;  // until the committed page is parsed and its scripts ran
  std::shared_ptr<WebPolicyDecisionListener> pending_listener_;
  std::optional<ClientRedirect> client_redirect_;
  int next_redirect_token_ = 1;
  int policy_token_ = 0;
};

class WebView : public View {
 public:
  // Hands a download over: the request, and the response and body when the response was fetched.
  using DownloadStarter =
      std::function<void(const std::shared_ptr<UrlRequest>&, const std::shared_ptr<UrlResponse>&, std::string body)>;
  enum class Delegate { frame_load, resource_load, policy, ui, download };

  WebView() = default;
  // initWithFrame:frameName:groupName:
  void init(rt::Rect frame, std::string frame_name, std::string group_name);

  std::shared_ptr<WebFrame> main_frame();
  // The URL of the main frame's provisional data source's request, else of its committed one.
  std::optional<std::string> main_frame_url();
  void set_main_frame_url(const std::string& url);
  std::string main_frame_title();
  bool is_loading();
  void stop_loading();
  void reload();
  bool go_back();
  bool go_forward();
  bool go_to_back_forward_item(const std::shared_ptr<WebHistoryItem>& item);
  bool can_go_back() const { return back_forward_->back_item() != nullptr; }
  bool can_go_forward() const { return back_forward_->forward_item() != nullptr; }
  const std::shared_ptr<WebBackForwardList>& back_forward_list() const { return back_forward_; }
  const std::shared_ptr<WebPreferences>& preferences() const { return preferences_; }
  const std::string& group_name() const { return group_name_; }
  static bool can_show_mime_type(const std::string& type) { return platform::can_show_mime_type(type); }

  rt::Value delegate(Delegate which) const;
  void set_delegate(Delegate which, const rt::Value& delegate);
  // Sends a delegate message when the delegate is set and answers it; nil otherwise.
  rt::Value tell(Delegate which, rt::Symbol selector, rt::Args args);
  bool delegate_answers(Delegate which, rt::Symbol selector) const;

  void set_download_starter(DownloadStarter starter) { download_starter_ = std::move(starter); }
  void start_download(const std::shared_ptr<UrlRequest>& request, const std::shared_ptr<UrlResponse>& response,
                      std::string body);

 private:
  std::weak_ptr<rt::Object> delegates_[5];
  std::shared_ptr<WebFrame> main_frame_;
  std::string frame_name_;
  std::string group_name_;
  std::shared_ptr<WebBackForwardList> back_forward_ = std::make_shared<WebBackForwardList>();
  std::shared_ptr<WebPreferences> preferences_ = std::make_shared<WebPreferences>();
  DownloadStarter download_starter_;
};

// Registers the web engine's classes: NSURLRequest, NSURLResponse, NSError, WebView, WebFrame,
// WebDataSource, WebPreferences, WebPolicyDecisionListener, WebBackForwardList, WebHistoryItem.
void init_webkit();

}  // namespace platform
