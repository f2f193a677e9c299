// The SRP-6a arithmetic of the user-pool client against vectors computed by a second route
// (tests/engine/srp_vector.py: Python integers, hashlib and hmac), the refusals the protocol
// requires, the TIMESTAMP text and the SECRET_HASH.
#include <gtest/gtest.h>

#include <chrono>

#include "common/bytes.h"
#include "engine/auth/srp_client.h"
#include "tests/engine/support/srp_group.h"

using namespace engine;

namespace {

// Pins the sign-in arithmetic to fixed inputs and results. A row lists first what goes into the
// client, up to the timestamp, and then what must come out, down to the signature. The first test
// runs both rows in full; the case, change and refusal tests reuse row 0 and alter one part of it,
// so an edit to that row reaches them as well. The remaining tests check the helpers that the
// user-pool client feeds into the same exchange: fresh private values, the timestamp text, the
// secret hash and the pool name.
struct SrpVector {
    const char* a;
    const char* salt;
    const char* B;
    // The short pool name, without the region and underscore; userPoolName below derives this form
    // from a full pool id.
    const char* poolName;
    // Takes two forms in the rows, an id and a mail address, so the arithmetic is not tied to the
    // shape of either.
    const char* userId;
    const char* password;
    // Base64 text as the challenge delivers it. The claim takes it undecoded and refuses text that
    // is not Base64.
    const char* secretBlock;
    const char* timestamp;
    const char* A;
    const char* u;
    const char* x;
    const char* S;
    // 32 hexadecimal digits, so the derived key is 16 bytes long. The claim returns raw bytes,
    // which the test turns into text before comparing.
    const char* key;
    // Base64 of 32 bytes: 44 characters, the last of them the padding sign.
    const char* signature;
};

// Output of tests/engine/srp_vector.py, pasted.
const SrpVector kVectors[] = {
    // salt with its top bit set (a zero byte is prepended when hashed)
    {
        /* a */ "0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186abd0f51a3f6489aed3f81d42678cb1d6fb20456a8fb4d9fe23486d92b7dc01264b7095badf04294e7398bde2072c51769bc0e50a2f54799ec3e80d32577ca1c6eb10355a7fa4c9ee13385d82a7ccf1163b6085aacff4193e6388add2f71c4166",
        /* salt */ "9c2f5e81d4a7b03e6f1182c5a9e0d374",
        /* B */ "90d670f41993de3f9c4f76e905d5cc83084981633ebab410b1b90147719ee7ccc0c0cd737736dd2905c7bb650d75b4affafeabfa2b9fce79376065a233027d8ae08e88d55d2033008ffe2bdfef0ac1208db5f781c9a619fa683bf9100c1391342b95ef750bd76036a68a3748a1e21f9ac75ebf71ce78881b80c95f9e48c6aae969ec0c0d1b528cb9a05d8087b6690894a52cebea27998e7dd0e14b84ed72e3005ecdfa0eab5ede4b546b002137dc6e7ccc32f125ffc252f3eb254f9a4397237cbe2303ece5622fed08f0f72742323c86a327e8de9521e7797149b801ab282005f0402ee2986c1a12f0124c425733f77e4640801ddaf3d159ef9b354e3da9709efceab6f035295b2c17697e26428b046fa59ff49ceea352a1f7a99627ea033a3c8d00c4a7048b21d5861eb204ca26908f533499608cbf6823a3769fc197e89af853e6e143935a5f08e14f353c21a625fef62a56b55c32c8ffbc838450fb144aaa3ab73b17acc387a332176d5901439a023d5834696c039ee0cd0abfe8c297e907",
        /* poolName */ "StandInPool",
        /* userId */ "3f2a9c1e-7b4d-4e8a-9f60-2d1c8b7a6e55",
        /* password */ "correct horse battery staple",
        /* secretBlock */ "AAMGCErCXxGPNg7yJMxlDKVhDfv3D1EHHXoPMSSRGk8iE5KbrS2yaTv7blQBe1zJkPNChVzkdsZpk46xmGn2bgLObetNv6WH5Jum4oTh3q1g8/n7",
        /* timestamp */ "Tue Jan 2 03:04:05 UTC 2024",
        /* A */ "562d809279d9b37ac8273afc5019486ac88b1a5b385cfc0ccbd95bb332cb9cf1653990e402823f25095dc743a3467809bd21e5d3ce48e496e043a9e3b93759b4a613d426a1e089652fea31aa0cfe27edba22b10078677601874b26c78d7e81a55ced83f3314e576c2dffb4e0f26bbbb36ad2833ec99476e7edf1cc89bc8570aa897649a6a6c4df84944a4602203f95c62eea907cd15a2de8d34077abae68549bbe408a5b0a54f4986c15ea6b637799fa4ec8d92f11a942d8c4520a334ca75cca991aed533bebabfd428bd56ffcf11338e753e3e3cfaa4568413529a574ee58280c885b8aecd8b048e551a86ba965e12e514705a053dfe3906e14429a4a1037ede805540e7adef34be24ea5a24165826de103a7d18e46145426303e55e36e9def4192b244d0c0710e9cc8dab89280b72aa8adcbf61cf3cfa69a97cf1301c26a96c630c0cebb73d190999405e42d25ac7c1956f4b19a7ff36b22cc586b272238bb1960dc246687b13fa789d94289f9fb7b4df577ef430166e185ff72ac6f8e04b4",
        /* u */ "2faffe6ec1226ed650ce278ecabeb85604cc42738ac2294dee0fa6c46ff0ca00",
        /* x */ "ab684d9e6e07237338a3318c042f5a93b0d9004fd6491c907a3f76cb0b421271",
        /* S */ "c5719f0fb75f2c765f9fe425172696529164a7fdf2903f28b0b4c0c9bbb26422ecaa876a4db9abf9075df9e807db59c9b45cce0dd6f4bb15d8f8b6271c80e3fa6693a498195279da005bcf854658670e665e96a4c34b79163634329d84f04db4508a3630bdf30c5661860a192aa6edbdabd60da0abd5b2bc785a202c4a3f6d1eef997134bfedf283f3780fbd022b3f5be1a4d1182357f84686bb9222f5b5d8b8267eb5f721b4f40380368f936bb9a72c97d0a44e8bb8356175077bdc812742676b65938128cad958d455de41fa473fc73c49b533de9d36e36accb709d3e1cc46403a95e17896264fd99fd3dfc1e208344ca8e7c0632dbbc67a94289b83970479772c8eabe2121033b835e58ddf7cbebd49ca44f1ca66efec78f15c9a2f8a6011c3e152ca4429c1782b49e5d75332b84f17f5293b1afa35a834a8d2d7ab6517ddb5ae662ae83da4538ca394813454916306a69598af67184de3941cb18863d14b025dfd8850e517d23f3729560441e5c058f2f4077929fdb793d8bc575667bc2b",
        /* key */ "819de6cfcb340b2eaa4ac86c5ecd3056",
        /* signature */ "jROHSY1goiHFaqc+Mybzg64WrnXYjVGyXDde1HIKh/0=",
    },
    // salt with leading zero bytes (dropped when hashed) and a non-ASCII password
    {
        /* a */ "c8fd32679cd1063b70a5da0f4479aee3184d82b7ec21568bc0f52a5f94c9fe33689dd2073c71a6db10457aafe4194e83b8ed22578cc1f62b6095caff34699ed3083d72a7dc11467bb0e51a4f84b9ee23588dc2f72c6196cb00356a9fd4093e73a8dd12477cb1e61b5085baef24598ec3f82d6297cc01366ba0d50a3f74a9de13",
        /* salt */ "00004e1b7c93d2a5f6081e4b7d9c2a31",
        /* B */ "697c137211188d938010949c054001c315a078071d767667b865ef143284abf05a2364cd3c350c714d3aef53c0d313725fee8d7b209be396d08466cff39297246de8d27d2547ccbd163ce5564897dde0267144621551ddda6ace485ce719f7692a72677f238f5041467705820d8f406f6bda22ca448cd77d1547919d9f8d7c060637dc62bf00ae203162f529f69ecc8a88c7930c3819d8008ba16fbdc5e1bfcd2c71d1a364b72d793a39f331a7abe64f91188f06b436d0bec77b688366b0817ea3c69107b28bc735b697a940cd591fca0935f202cd785ca8172d21b58bc2a8f38dabf21d95a9d5ae7cd000bc8d1da8fe03200f44f21b8ef6be2bf5644dd79f27144bbf4a4526e7a5851c48dee66301d91894f9c1abb5af12860d173fc4d09e2c0aed8584a2e82c73d08ca686e4cdcc8dfbe34e00572503544f47a0ff2429192fd80e6aaff81983e46802041ef40a5231092758ce7ee44321fa3571419abc4c00140342e94ef6a244e751ddc2face4e1d13b7fb70a892ff7d9fc521e0463b8400",
        /* poolName */ "Abc123Def",
        /* userId */ "user@example.com",
        /* password */ "Pässwörd ünïcode 8",
        /* secretBlock */ "AQgPKn0bCwC8GMuLUCorjmM5e9uPvBiicfC0bbAG94ej8P/0/REVHrrtYj84BRJSLJebId11o9BYrRfvcjezij==",
        /* timestamp */ "Sun Dec 31 23:59:59 UTC 2023",
        /* A */ "4f49872ed9fb9d81df0690a935b5c7f8a7ed91ec9ccdda921d502774bc180af23525f617b1ef14e37382dbcb06c03767e156440b54b4f77676964a87dbeb7f49dc970a36c889e5d6eb85a4062ea14df5dae7dc097eaddfd48e833f4168cb2af5eab58213982d8b5feb0bafbc03bc09bde0b54a24d2d23f9ceced08c0a041bbd8ba3ff31732db017e88053a5bd522a5c764b84e320f65c14f0f2bab37605c206c06d474c56b7d075073d0f550fde9f90492287a6c424277948052d0b9909218d4eb0bdaa3132ac6f71441e625b84d61b2eaaea7a2e59945abc23233a50d98bf3819a9a9b79e7109aba28c98f1be02fc43005f25d91723c230e624035198584be6fcb7a00d76ec108fddff4eea0e9d962a2d292ee89f5038d64204d9a807c031e1276efcd487958c6ee43ecce51fce17f82beae3333ce586e64c30e29038970e5bcb36a07bd81728349963560c47f3cb657d6b45ed3698deb6da89dcc9be2a3f4a8543dd0edb89263bfaec7ced310bb8a7c4e1da7e8a69cb6d23e4686155ca15d0",
        /* u */ "d8c3040a7910d5b13d2d182ea05af81fb5b099e1d32acafff9dacf4c74370262",
        /* x */ "bb23bd3406d0305fe7f3594aca0028dd6cba0a61cf402e1a0df096a01b9d9905",
        /* S */ "762627946ee5e62c6d45574fdac11c6ab07e6bbb247b3b1f23eeee59bfa34abc0fda54e1239fafbd914a9894bdabcc4ae7337d49971e734521acdaf0fe64ef6ef137e4a61c76971ceee271a0f49e987000dab3820e319028b70a5eb95100297f1de2826352d397c8a944e06a9beeb157dca32f34b3389cf1501b1aeb197fcb19508ea0287edd12e9b21c3b1709613042de9e68a66eeb3ba4c43c5e6f8227327aa97de2747951b2b87d0bc8bda19db5066e79f3a236c5c5b167a65e22687eca74adf43d879daf82562e7fa767b4bd129a62d9310d61db73f596193ec83eccdb6c01f93fa86f28ed8c2f9f3eea67c0d79f8985bfb5f0e5904733466f0228e1e021b2f27fd976941a1067b6fa819a812bd494172fc255a807a058bdf91d7bfa5b9072a1d605c8108e67d70ed009cf88218cd9b149e38aff29514d3a5a6974b41c8edd533042c7a63a46295043aadb0ff5b4a1954f229354ffde67dc4b58c680bafcf3792e073d112cf7932f70c202e890ac67fe69cf1421fb9cd0866a28337bcda",
        /* key */ "0c0d4683e5cfe09ae6c1087f85a059ed",
        /* signature */ "iy4Cd5SGJOrtxQvF3OLryw+ir7HFC+LiR8cz4rgOgdQ=",
    },
};

// Fixes the private value, which make() would draw afresh, so that results can be compared with
// stored text. The hexadecimal must be valid, because the parse result is dereferenced without a
// check.
SrpClient clientWith(const char* aHex) { return SrpClient::withPrivateValue(*shared::bytesFromHex(aHex)); }

// Compares the intermediate values as well as the signature. A wrong signature alone says nothing
// about where the calculation went astray, while the first value that differs points to the step.
// The comparisons are of text, so the client must also write lower-case digits as the vectors do.
TEST(SrpClient, MatchesTheIndependentVectors) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.userId);
        const SrpClient client = clientWith(v.a);
        EXPECT_EQ(client.publicValueHex(), v.A);
        auto claim = client.claim(v.poolName, v.userId, v.password, v.salt, v.B, v.secretBlock, v.timestamp);
        // Stops here on a refusal, since the fields read below exist only in a successful claim.
        ASSERT_TRUE(claim) << srpErrorDescription(claim.error());
        EXPECT_EQ(claim->u, v.u);
        EXPECT_EQ(claim->x, v.x);
        EXPECT_EQ(claim->S, v.S);
        EXPECT_EQ(shared::hexString(claim->key), v.key);
        EXPECT_EQ(claim->signature, v.signature);
    }
}

// Upper-cases the salt and the server value, so "9c2f5e81..." goes in as "9C2F5E81...", and
// expects the signature of the lower-case vector. That holds only if the digits are read as
// numbers or bytes before hashing and the received text itself is not hashed.
TEST(SrpClient, ReadsHexadecimalOfEitherCase) {
    const auto& v = kVectors[0];
    std::string upperB(v.B), upperSalt(v.salt);
    // The cast to unsigned char comes first because toupper is undefined for a negative char other
    // than EOF.
    for (char& c : upperB) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : upperSalt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto claim = clientWith(v.a).claim(v.poolName, v.userId, v.password, upperSalt, upperB, v.secretBlock, v.timestamp);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->signature, v.signature);
}

// Changes one input at a time and as little as possible, with the same private value throughout,
// so the changed input is the sole difference between the calls.
TEST(SrpClient, ChangedInputsChangeTheSignature) {
    const auto& v = kVectors[0];
    const SrpClient client = clientWith(v.a);
    // Turns a claim into one comparable string; a refusal becomes a marker text, so error handling
    // stays out of the comparisons.
    auto sign = [&](const char* password, const char* timestamp) {
        auto claim = client.claim(v.poolName, v.userId, password, v.salt, v.B, v.secretBlock, timestamp);
        return claim ? claim->signature : std::string("<refused>");
    };
    // The password without its final letter. It enters the derivation of the key, so the signature
    // made with that key changes.
    EXPECT_NE(sign("correct horse battery stapl", v.timestamp), v.signature);
    // One second later, 03:04:06 for 03:04:05. The key stays the same here; the timestamp is part
    // of the signed message.
    EXPECT_NE(sign(v.password, "Tue Jan 2 03:04:06 UTC 2024"), v.signature);
}

// Two groups of refusals. A server value that is a multiple of the group prime N is well formed
// but forbidden, as it counts as zero in the arithmetic modulo N. Text that cannot be read gets an
// error naming the field at fault. An empty server value belongs to the second group: it is
// malformed, not zero.
TEST(SrpClient, RefusesChallengesTheProtocolForbids) {
    const auto& v = kVectors[0];
    // The row with 16 N appends a hexadecimal zero to N, which multiplies it by 16. It shows that
    // the remainder modulo N has to be tested, since comparing the value with 0 and N would let it
    // through. The rows with a trailing "g" and a leading minus catch a number parser that stops
    // at the first bad digit or accepts a sign.
    const struct {
        const char* name;
        // Owning strings rather than pointers, because some rows are built by concatenation and a
        // pointer into such a temporary would dangle once the table is initialised.
        std::string salt, B, secretBlock;
        SrpError expected;
    } cases[] = {
        {"B = 0", v.salt, "0", v.secretBlock, SrpError::serverValueZero},
        {"B = N", v.salt, testing_support::kGroupPrimeHex, v.secretBlock, SrpError::serverValueZero},
        {"B = 16 N", v.salt, std::string(testing_support::kGroupPrimeHex) + "0", v.secretBlock, SrpError::serverValueZero},
        {"B with a non-hex digit", v.salt, std::string(v.B) + "g", v.secretBlock, SrpError::malformedServerValue},
        {"B negative", v.salt, std::string("-") + v.B, v.secretBlock, SrpError::malformedServerValue},
        {"B empty", v.salt, "", v.secretBlock, SrpError::malformedServerValue},
        {"salt not hex", "salt", v.B, v.secretBlock, SrpError::malformedSalt},
        {"secret block not Base64", v.salt, v.B, "not base64!", SrpError::malformedSecretBlock},
    };
    // One constant client serves the whole table: a claim does not change it, so a refused row
    // leaves nothing behind for the next.
    const SrpClient client = clientWith(v.a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto claim = client.claim(v.poolName, v.userId, v.password, c.salt, c.B, c.secretBlock, v.timestamp);
        // The error may be read only from a failed result, hence the fatal check before it.
        ASSERT_FALSE(claim);
        EXPECT_EQ(claim.error(), c.expected);
    }
}

// Equal public values would mean equal private values, so two clients made in a row must differ.
// With random private values of this size a chance match is out of the question.
TEST(SrpClient, FreshPrivateValuesDiffer) {
    EXPECT_NE(SrpClient::make().publicValueHex(), SrpClient::make().publicValueHex());
}

// The day of the month has no leading zero ("Jan 2") while hours, minutes and seconds have two
// digits ("00:00:00"). The rows take in the last second of a year, a leap day and the start of the
// epoch.
TEST(SrpTimestamp, WritesTheSdkFormatInUtc) {
    using namespace std::chrono;
    const struct {
        // Whole seconds, which convert implicitly to the finer clock type. The 999 milliseconds
        // added after the loop test what happens to a fraction.
        sys_seconds time;
        const char* text;
    } cases[] = {
        {sys_days{2024y / January / 2} + 3h + 4min + 5s, "Tue Jan 2 03:04:05 UTC 2024"},
        {sys_days{2023y / December / 31} + 23h + 59min + 59s, "Sun Dec 31 23:59:59 UTC 2023"},
        {sys_days{2024y / February / 29} + 12h, "Thu Feb 29 12:00:00 UTC 2024"},
        {sys_days{1970y / January / 1}, "Thu Jan 1 00:00:00 UTC 1970"},
    };
    for (const auto& c : cases) EXPECT_EQ(srpTimestamp(c.time), c.text);
    // Fractions of a second are dropped, not rounded.
    EXPECT_EQ(srpTimestamp(cases[0].time + milliseconds(999)), "Tue Jan 2 03:04:05 UTC 2024");
}

// The two user names are the two forms the client hashes: the name typed by the user for the first
// request, and the pool's own id for the later ones. The results are Base64 of 32 bytes, hence 44
// characters.
TEST(UserPoolSecretHash, MatchesTheIndependentVectors) {
    const struct {
        const char* userName;
        const char* clientId;
        const char* clientSecret;
        const char* hash;
    } cases[] = {
        {"user@example.com", "4eotsxjq7nfenod5am", "client-secret-1", "h3HXt3JkCRbt19a9tgBMcwD2b5Zi4c4Rhok0wXBO/Dn="},
        {"3f2a9c1e-7b4d-4e8a-9f60-2d1c8b7a6e55", "standin-client", "s3cr3t/with+symbols=", "I5S0nJTYMrtKZIIobjZ5EMQJm/3wuAWRQ6PwHdlnOlo="},
    };
    for (const auto& c : cases) EXPECT_EQ(userPoolSecretHash(c.userName, c.clientId, c.clientSecret), c.hash);
}

// Only the first underscore separates the region from the name, so "eu-west-1_a_b" keeps its
// second one and gives "a_b". An id without an underscore has no name part and gives an empty
// string.
TEST(UserPoolName, IsThePartAfterTheFirstUnderscore) {
    EXPECT_EQ(userPoolName("us-east-1_AbC123"), "AbC123");
    EXPECT_EQ(userPoolName("eu-west-1_a_b"), "a_b");
    EXPECT_EQ(userPoolName("nounderscore"), "");
}

}  // namespace
