#pragma once

#include <QString>

#include <memory>

#include "standins/auth_tokens.h"
#include "standins/service.h"

namespace standins {

// The maker's e-mail masking service, for requests carrying a valid bearer token; each user sees
// only their own records, kept in the stand-in's database. Records are
// {"id","email","user_id"} (registered) and {"id","masked_email","email_id"} (masked).
//   GET    /api/v1/emails              {"status":"ok","emails":[record...]}
//   GET    /api/v1/emails/<id>         {"status":"ok","email":record}; 404 unknown
//   POST   /api/v1/emails {"email"}    registers an address: {"status":"ok","email":record};
//                                      409 when the user registered it already
//   PUT    /api/v1/emails/<id> {"email"}  {"status":"ok","email":record}; 404 unknown
//   DELETE /api/v1/emails/<id>         {"status":"ok"}, with its masked addresses; 404 unknown
//   GET    /api/v1/email-masking[?email_id=ID]  {"status":"ok","emails":[masked record...]}
//   GET    /api/v1/email-masking/<id>  {"status":"ok","masked_email":record}; 404 unknown
//   POST   /api/v1/email-masking {"email_id"}  makes a random address "<id>@masked.example.net":
//                                      {"status":"ok","masked_email":record}; 404 unknown id
//   DELETE /api/v1/email-masking/<id>  {"status":"ok"}; 404 unknown
// Without a valid token: 401; malformed bodies: 400; all errors as {"status":"error","message"}.
class EmailMaskingApi final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext& context) override;

private:
    std::unique_ptr<AuthTokens> tokens_;
};

}  // namespace standins
