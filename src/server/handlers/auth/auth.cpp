/*
 * Handles login, registration, two fixed acknowledgements and the configuration of the sign-in
 * page, and registers these next to the refresh and password reset routes. A body passes two gates
 * before anything acts on it: read_json_body has to produce a JSON value, then a typed reader has
 * to accept its shape. Credentials and accounts are dealt with in vexo::auth, and the handlers
 * here only translate its results into answers. Login and registration both end in a token pair.
 */
#include "server/handlers/auth/auth.hpp"

#include <nlohmann/json.hpp>

#include "auth/accounts.hpp"
#include "common/json_record.hpp"
#include "db/queries/users.hpp"

namespace vexo::server::handlers::auth {

namespace {

using Json = nlohmann::json;
namespace jr = common::json_record;

// The reader fills this through the member pointers given to it, so a renamed member has to be
// changed there too, while the JSON key is a separate string.
struct LoginBody {
  std::string email;
  std::string password;
};

struct RegisterBody {
  std::string email;
  std::string password;
  std::string name;
};

// The reader is a function-local static: it is built on the first call, C++ guarantees a single
// initialisation even when requests arrive at once, and the returned reference stays valid for
// later requests.
const jr::Reader<LoginBody>& auth_login_reader() {
  static const auto reader = jr::record<LoginBody>(
      "LoginRequest", {jr::field("email", &LoginBody::email), jr::field("password", &LoginBody::password)});
  return reader;
}

// Differs from the login reader in the third key, name, which the new account needs.
const jr::Reader<RegisterBody>& auth_register_reader() {
  static const auto reader = jr::record<RegisterBody>(
      "RegisterRequest", {jr::field("email", &RegisterBody::email), jr::field("password", &RegisterBody::password),
                          jr::field("name", &RegisterBody::name)});
  return reader;
}

struct TokenBody {
  std::string token;
};

struct EmailBody {
  std::string email;
};

const jr::Reader<TokenBody>& auth_verify_reader() {
  static const auto reader = jr::record<TokenBody>("VerifyEmailRequest", {jr::field("token", &TokenBody::token)});
  return reader;
}

const jr::Reader<EmailBody>& auth_resend_reader() {
  static const auto reader =
      jr::record<EmailBody>("ResendVerificationRequest", {jr::field("email", &EmailBody::email)});
  return reader;
}

// The acknowledgement routes read their one key and discard it.
template <class Body>
middleware::Answer auth_acknowledge(const RequestBody& body, const jr::Reader<Body>& reader, std::string_view message) {
  // Body is deduced from the reader, so one template serves both the token and the e-mail form.
  auto value = read_json_body(body);
  if (!value) return value.error();
  // The value read lives only inside this condition; what counts is whether the reader accepted
  // the shape.
  if (auto read = reader.read(*value); !read) return body_shape_rejection(read.error());
  return json_answer(Json{{"message", message}});
}

}  // namespace

middleware::Answer login(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  auto request = auth_login_reader().read(*value);
  if (!request) return body_shape_rejection(request.error());
  // Failed credentials return before issue_tokens is reached. The tokens are then issued for the
  // id and e-mail of the user that was found, not for the address as typed in the request.
  auto user = vexo::auth::check_credentials(state.db, request->email, request->password);
  if (!user) return error_answer(user.error());
  return token_pair_answer(vexo::auth::issue_tokens(state.config.auth, state.db, user->id, user->email));
}

// The caller decides what signed_in means; here it only sets the limit placed on the new account.
middleware::Answer register_account(const AppState& state, const RequestBody& body, bool signed_in) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  auto request = auth_register_reader().read(*value);
  if (!request) return body_shape_rejection(request.error());
  // The flag is inverted: signed_in false gives first_run_only true, which confines the account to
  // first run, and signed_in true lifts that limit. The rule itself is applied inside
  // create_account.
  const vexo::auth::NewAccount account{
      .email = request->email, .password = request->password, .name = request->name, .first_run_only = !signed_in};
  auto pair = vexo::auth::create_account(state.config.auth, state.db, account);
  // Creation errors have their own translation, so they are handled here and token_pair_answer is
  // reached with a valid pair only.
  if (!pair) return account_error_answer(pair.error());
  return token_pair_answer(pair);
}

middleware::Answer verify_email(const RequestBody& body) {
  return auth_acknowledge(body, auth_verify_reader(), "Email verified");
}

middleware::Answer resend_verification(const RequestBody& body) {
  return auth_acknowledge(body, auth_resend_reader(), "Verification email sent");
}

middleware::Answer auth_config(const AppState& state) {
  // A failed check counts as first run: the page then offers setup, which the account rules still guard.
  const auto first_run = vexo::auth::is_first_run(state.db);
  // Only the presence of a client id is reported, not the id itself. For requiresSetup, a failed
  // check gives true, a first run gives true and an existing setup gives false; the test for
  // failure stands first so that an error is not dereferenced.
  return json_answer(Json{{"githubEnabled", !state.config.oauth.github_client_id.empty()},
                          {"googleEnabled", !state.config.oauth.google_client_id.empty()},
                          {"requiresSetup", !first_run || *first_run}});
}

void add_routes(ApiHandlers& table) {
  // Each handler captures this helper by value because the lambdas stay in the table after
  // add_routes has returned; a reference to the local would dangle by then.
  const auto body_of = [](const ApiCall& c) { return RequestBody{c.content_type, c.body}; };
  table["handlers::auth::login"] = [body_of](const ApiCall& c) { return login(c.state, body_of(c)); };
  table["handlers::auth::refresh"] = [body_of](const ApiCall& c) { return refresh(c.state, body_of(c)); };
  table["handlers::auth::register"] = [body_of](const ApiCall& c) {
    // The presence of claims alone marks the caller as signed in; their content is not looked at
    // here.
    return register_account(c.state, body_of(c), c.claims.has_value());
  };
  table["handlers::auth::verify_email"] = [body_of](const ApiCall& c) { return verify_email(body_of(c)); };
  table["handlers::auth::resend_verification"] = [body_of](const ApiCall& c) {
    return resend_verification(body_of(c));
  };
  table["handlers::auth::forgot_password"] = [body_of](const ApiCall& c) {
    return forgot_password(c.state, body_of(c));
  };
  table["handlers::auth::reset_password"] = [body_of](const ApiCall& c) { return reset_password(c.state, body_of(c)); };
  table["handlers::auth::auth_config"] = [](const ApiCall& c) { return auth_config(c.state); };
}

}  // namespace vexo::server::handlers::auth
