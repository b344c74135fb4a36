#include "sessions/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "logging/manager.h"
#include "testing/temp_dir.h"

namespace tarnwick::sessions {
namespace {

using std::chrono::seconds;

// Unix seconds at which the clock starts. Expected times are written as offsets from it, so they
// do not depend on the real date.
constexpr int64_t kStart = 1'700'000'000;
constexpr std::string_view kName = "tarnwick_sid";
constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// A session data file, a log and a store whose clock the test moves.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = OpenSessionFile(dir_.Join("sessions.dat"));
    ASSERT_TRUE(db) << db.error().Message();
    db_ = std::move(*db);
    auto logs = logging::Manager::NewFile(dir_.Join("tarnwick.log"),
                                          {{"tarnwick", "Tarnwick", logging::kDebug}});
    ASSERT_TRUE(logs);
    logs_ = std::move(*logs);
  }

  std::unique_ptr<Store> NewStore(Config config = {}) {
    config.logger = logs_->ForCategory("tarnwick");
    auto store = NewWithoutCookieEncryption(*db_, config);
    EXPECT_TRUE(store) << store.error().Message();
    if (!store) return nullptr;
    (*store)->SetClockForTesting(
        [this] { return std::chrono::system_clock::time_point(seconds(now_.load())); });
    return std::move(*store);
  }

  // Both values are in seconds and go through unchanged, so zero or a negative number reaches the
  // store's own default handling.
  Config Durations(int64_t active, int64_t max) {
    Config config;
    config.activeSessionDuration = seconds(active);
    config.maxSessionDuration = seconds(max);
    return config;
  }

  // Only the cookie is set. With no session cached in the context, the first Get on it has to go
  // to the store.
  static RequestContext WithCookie(std::string_view value) {
    RequestContext request;
    request.cookies[std::string(kName)] = std::string(value);
    return request;
  }

  // Saves a new session holding user and returns its id.
  std::string SaveNew(Store& store, uint64_t user = 1) {
    RequestContext request;
    auto made = store.New(request, kName);
    made.session.values["user"] = user;
    // New found no cookie and left the id empty; Save fills it in, so the id can be read only
    // after this call.
    auto ok = store.Save(request, made.session);
    EXPECT_TRUE(ok) << ok.error().Message();
    return made.session.id;
  }

  // Reads past the store, so it also shows expired or undecodable records that New would not load.
  // The bytes are copied because they must outlive the transaction. An absent key is an ordinary
  // nullopt, while a missing bucket fails the test. The bucket name is fixed, so this works only
  // with the default one.
  std::optional<std::string> Raw(std::string_view id) {
    std::optional<std::string> value;
    auto ok = db_->View([&](kv::Tx& tx) -> Result<void> {
      kv::Bucket* bucket = tx.GetBucket("sessions");
      if (bucket == nullptr) return Fail("no bucket");
      if (auto found = bucket->Get(id)) value = std::string(*found);
      return Ok();
    });
    EXPECT_TRUE(ok) << ok.error().Message();
    return value;
  }

  // nullopt means the record is absent. A record that is there but does not decode also fails the
  // test.
  std::optional<SessionData> Record(std::string_view id) {
    auto raw = Raw(id);
    if (!raw) return std::nullopt;
    auto decoded = DecodeSessionData(*raw);
    EXPECT_TRUE(decoded);
    return decoded ? std::optional<SessionData>(*decoded) : std::nullopt;
  }

  // Stores records as given: (id, stored bytes).
  void PutAll(const std::vector<std::pair<std::string, std::string>>& records) {
    // One transaction for the whole list: a failed Put rolls back the earlier ones too. An
    // existing record with the same id is replaced. The ASSERT below returns from PutAll only, and
    // the calling test goes on.
    auto ok = db_->Update([&](kv::Tx& tx) -> Result<void> {
      auto bucket = tx.CreateBucketIfNotExists("sessions");
      if (!bucket) return Fail(bucket.error());
      for (const auto& [id, value] : records) {
        if (auto put = (*bucket)->Put(id, value); !put) return put;
      }
      return Ok();
    });
    ASSERT_TRUE(ok) << ok.error().Message();
  }

  static std::string Encoded(int64_t createdAt, int64_t lastAccessAt) {
    auto stored = EncodeSessionData(SessionData{
        .values = {{"user", uint64_t{1}}}, .createdAt = createdAt, .lastAccessAt = lastAccessAt});
    return stored ? *stored : "";
  }

  // Counts live, expired and undecodable records alike. A missing bucket counts as zero, so a zero
  // here does not prove that the bucket exists.
  size_t Count() {
    size_t count = 0;
    auto ok = db_->View([&](kv::Tx& tx) -> Result<void> {
      kv::Bucket* bucket = tx.GetBucket("sessions");
      if (bucket == nullptr) return Ok();
      return bucket->ForEach([&](const kv::Cursor::Entry&) -> Result<void> {
        ++count;
        return Ok();
      });
    });
    EXPECT_TRUE(ok);
    return count;
  }

  // Closes the log manager before reading, so call it only after the last store operation whose
  // lines the test wants to see.
  std::string Log() {
    logs_->Close();
    return testing::ReadFile(dir_.Join("tarnwick.log"));
  }

  // Members are destroyed in reverse order, so the log and the data file go before the directory
  // that holds them. Stores are locals of the test bodies and are gone before db_, which they
  // borrow.
  testing::TempDir dir_;
  std::unique_ptr<kv::DB> db_;
  std::unique_ptr<logging::Manager> logs_;
  std::atomic<int64_t> now_{kStart};
};

TEST_F(StoreTest, DefaultsAndBucket) {
  // Negative values must be handled like unset ones: -1 s of activity becomes 30 minutes, -1 s of
  // maximum becomes 0 (no limit), and a max age of -5 becomes 0.
  Config given = Durations(-1, -1);
  given.sessionOptions.maxAge = -5;
  auto store = NewStore(given);
  ASSERT_TRUE(store);
  const Config& config = store->GetConfig();
  EXPECT_EQ(config.sessionOptions.path, "/");
  EXPECT_EQ(config.sessionOptions.maxAge, 0);
  EXPECT_EQ(config.activeSessionDuration, std::chrono::minutes(30));
  EXPECT_EQ(config.maxSessionDuration, seconds(0));
  EXPECT_EQ(config.bucketName, "sessions");
  EXPECT_EQ(config.batchSize, 100);
  EXPECT_EQ(config.checkInterval, seconds(60));
  EXPECT_EQ(Count(), 0u);  // the bucket exists (Raw would fail otherwise)
  EXPECT_FALSE(Raw("x"));
}

TEST_F(StoreTest, SessionFileIsPrivate) {
  struct stat info {};
  ASSERT_EQ(stat(dir_.Join("sessions.dat").c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, SaveIssuesRandomIdAndCookie) {
  Config config;
  config.sessionOptions.path = "/";
  config.sessionOptions.maxAge = 2'592'000;
  config.sessionOptions.httpOnly = true;
  auto store = NewStore(config);
  ASSERT_TRUE(store);
  RequestContext request;
  auto made = store->New(request, kName);
  EXPECT_FALSE(made.error);
  EXPECT_TRUE(made.session.isNew);
  EXPECT_TRUE(made.session.id.empty());
  EXPECT_TRUE(made.session.values.empty());
  EXPECT_EQ(made.session.name, kName);
  made.session.values["user"] = uint64_t{1};
  ASSERT_TRUE(store->Save(request, made.session));

  const std::string& id = made.session.id;
  EXPECT_GE(id.size(), 40u);
  EXPECT_LE(id.size(), 44u);
  EXPECT_EQ(id.find_first_not_of(kBase58), std::string::npos) << id;
  ASSERT_EQ(request.responseCookies.size(), 1u);
  EXPECT_EQ(request.responseCookies[0].value, id);
  EXPECT_EQ(request.responseCookies[0].String(),
            "tarnwick_sid=" + id + "; Path=/; Max-Age=2592000; HttpOnly");
  auto record = Record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record,
            (SessionData{
                .values = {{"user", uint64_t{1}}}, .createdAt = kStart, .lastAccessAt = kStart}));

  EXPECT_NE(SaveNew(*store), id) << "every new session gets its own id";
}

TEST_F(StoreTest, CookieLoadsSessionAndGetCachesIt) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  const std::string id = SaveNew(*store, 42);
  // Moves the clock away from the stored last access, so that the expiry check below can tell the
  // two times apart.
  now_ += 10;

  RequestContext request = WithCookie(id);
  auto first = store->Get(request, kName);
  ASSERT_FALSE(first.error);
  EXPECT_FALSE(first.session->isNew);
  EXPECT_EQ(first.session->id, id);
  EXPECT_EQ(first.session->values, (Values{{"user", uint64_t{42}}}));
  first.session->values["seen"] = true;
  auto second = store->Get(request, kName);
  EXPECT_EQ(second.session, first.session) << "one session object per request and name";
  EXPECT_TRUE(second.session->values.contains("seen"));
  EXPECT_NE(store->Get(request, "other").session, first.session);

  EXPECT_EQ(store->HasValidSession(request, kName), id);
  auto expiry = store->SessionExpireTime(request, kName);
  ASSERT_TRUE(expiry);
  // Counted from the stored last access, kStart, and not from the use at kStart + 10. Loading only
  // notes the access in memory; the record changes when ExtendOnce runs, and no tick has run here.
  EXPECT_EQ(expiry->Unix(), kStart + 30 * 60);
}

TEST_F(StoreTest, UnknownAndMissingCookies) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  // 65 characters, the shortest value that is refused without a lookup.
  const std::string tooLong(kMaxSessionIdSize + 1, 'a');
  struct Case {
    std::string name;
    RequestContext request;
    std::string wantId;
    bool wantExpiry;  // SessionExpireTime answers (with the zero time)
  };
  // Only the never-issued id reaches the data file: it finds nothing, stays as the session's id
  // and yields the zero time. An empty or overlong value behaves like no cookie at all, with no id
  // and no expiry.
  Case cases[] = {
      {"no cookie", RequestContext{}, "", false},
      {"never issued", WithCookie("not-an-id"), "not-an-id", true},
      {"empty", WithCookie(""), "", false},
      {"too long", WithCookie(tooLong), "", false},
  };
  for (Case& c : cases) {
    auto made = store->New(c.request, kName);
    EXPECT_FALSE(made.error) << c.name;
    EXPECT_TRUE(made.session.isNew) << c.name;
    EXPECT_EQ(made.session.id, c.wantId) << c.name;
    EXPECT_FALSE(store->HasValidSession(c.request, kName)) << c.name;
    auto expiry = store->SessionExpireTime(c.request, kName);
    EXPECT_EQ(expiry.has_value(), c.wantExpiry) << c.name;
    if (expiry) {
      EXPECT_TRUE(expiry->IsZero()) << c.name;
    }
  }
}

TEST_F(StoreTest, DamagedRecordLeavesANewSession) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  PutAll({{"damaged", "junk"}});
  RequestContext request = WithCookie("damaged");
  auto got = store->Get(request, kName);
  EXPECT_TRUE(got.error);
  ASSERT_NE(got.session, nullptr);
  EXPECT_TRUE(got.session->isNew);
  EXPECT_TRUE(store->Get(request, kName).error) << "the cached session keeps its error";
  EXPECT_FALSE(store->HasValidSession(request, kName));
  // The lookup itself fails on the decode, so there is no answer, unlike the zero time given for
  // an id that has no record.
  EXPECT_FALSE(store->SessionExpireTime(request, kName));
}

TEST_F(StoreTest, ExpiryRules) {
  struct Case {
    std::string name;
    int64_t active, max;  // seconds
    int64_t createdAgo, accessedAgo;
    bool wantLive;
    int64_t wantExpiryAfterNow;  // for live sessions
  };
  // Both limits are exclusive. Idle for 59 of 60 s leaves 1 s, while 60 of 60 is expired; an age
  // of 299 of 300 s is live, 300 is not. The expiry is the earlier of the two limits: created 280
  // s ago and used just now gives min(60, 300 - 280) = 20. With no maximum, even an age of
  // 1,000,000 s does not matter. A last access of -60 lies 60 s ahead of the clock and counts as
  // expired.
  const Case kCases[] = {
      {"recent use, no maximum", 60, 0, 1'000'000, 59, true, 1},
      {"idle for the active duration", 60, 0, 100, 60, false, 0},
      {"within the maximum", 60, 300, 299, 0, true, 1},
      {"maximum reached while in use", 60, 300, 300, 0, false, 0},
      {"maximum caps the expiry", 60, 300, 280, 0, true, 20},
      {"last access in the future", 60, 0, 0, -60, false, 0},
  };
  for (const Case& c : kCases) {
    auto store = NewStore(Durations(c.active, c.max));
    ASSERT_TRUE(store);
    // Each round replaces the same record in the shared file. New notes an access, but no extender
    // tick follows, so the stored times stay as given for the later checks.
    PutAll({{"s", Encoded(kStart - c.createdAgo, kStart - c.accessedAgo)}});
    RequestContext request = WithCookie("s");
    auto made = store->New(request, kName);
    EXPECT_FALSE(made.error) << c.name;
    EXPECT_EQ(!made.session.isNew, c.wantLive) << c.name;
    EXPECT_EQ(store->HasValidSession(request, kName).has_value(), c.wantLive) << c.name;
    if (c.wantLive) {
      auto expiry = store->SessionExpireTime(request, kName);
      ASSERT_TRUE(expiry) << c.name;
      EXPECT_EQ(expiry->Unix(), kStart + c.wantExpiryAfterNow) << c.name;
    }
  }
}

TEST_F(StoreTest, DurationChangesTakeEffect) {
  auto store = NewStore(Durations(3600, 0));
  ASSERT_TRUE(store);
  // Age and idle time are both 100 s throughout; only the limits change. Active 3600 keeps the
  // session, 60 ends it, 3600.9 is cut to 3600 and revives it, and a maximum of 100 ends it
  // because the age has reached the limit.
  PutAll({{"s", Encoded(kStart - 100, kStart - 100)}});
  RequestContext request = WithCookie("s");
  EXPECT_TRUE(store->HasValidSession(request, kName));
  store->SetActiveSessionDuration(seconds(60));
  EXPECT_FALSE(store->HasValidSession(request, kName));
  store->SetActiveSessionDuration(std::chrono::milliseconds(3'600'900));  // fractions are dropped
  EXPECT_TRUE(store->HasValidSession(request, kName));
  store->SetMaxSessionDuration(seconds(100));
  EXPECT_FALSE(store->HasValidSession(request, kName));
}

TEST_F(StoreTest, ExtenderWritesAtMostOncePerTickAndOnlyWhenLagging) {
  auto store = NewStore(Durations(120, 0));
  ASSERT_TRUE(store);
  const std::string id = SaveNew(*store);  // last access kStart
  // Builds a new request each time, so every use loads the session from the store and notes an
  // access at the current clock.
  auto use = [&] {
    RequestContext request = WithCookie(id);
    ASSERT_FALSE(store->New(request, kName).session.isNew) << "at " << now_ - kStart;
  };

  now_ = kStart + 20;
  use();
  store->ExtendOnce();
  EXPECT_EQ(Record(id)->lastAccessAt, kStart) << "a lag of 20 s is not written";

  now_ = kStart + 40;
  use();
  // The second use replaces the first in the access table. The tick compares 50 with the stored 0,
  // a lag of 50 s, and writes once.
  now_ = kStart + 50;
  use();
  store->ExtendOnce();
  EXPECT_EQ(Record(id)->lastAccessAt, kStart + 50) << "one write, with the latest access";

  store->ExtendOnce();
  EXPECT_EQ(Record(id)->lastAccessAt, kStart + 50) << "no access, no write";

  // The lag is measured from the last written access, not from the last tick: 79 - 50 = 29 s is
  // below the 30 s threshold, and 80 - 50 = 30 s reaches it.
  now_ = kStart + 79;
  use();
  store->ExtendOnce();
  EXPECT_EQ(Record(id)->lastAccessAt, kStart + 50);
  now_ = kStart + 80;
  use();
  store->ExtendOnce();
  EXPECT_EQ(Record(id)->lastAccessAt, kStart + 80) << "a lag of exactly 30 s is written";
  // Extending must leave the creation time alone, or a session in steady use would never reach its
  // maximum duration.
  EXPECT_EQ(Record(id)->createdAt, kStart);
}

TEST_F(StoreTest, ContinuousUseAndTheMaximumDuration) {
  for (int64_t max : {0, 300}) {
    auto store = NewStore(Durations(120, max));
    ASSERT_TRUE(store);
    // The first round left the clock up to 10 minutes ahead, so it goes back before the second
    // session is created.
    now_ = kStart;
    const std::string id = SaveNew(*store);
    int64_t liveUntil = 0;
    // A request every 20 s and an extender tick every 60 s, for 10 minutes.
    for (int64_t t = 20; t <= 600; t += 20) {
      now_ = kStart + t;
      RequestContext request = WithCookie(id);
      if (store->New(request, kName).session.isNew) break;
      liveUntil = t;
      // Each tick follows a use at the same second, so the stored access is never more than 60 s
      // old. Without the ticks it would stay at kStart and the 120 s limit would end the session
      // at t = 120.
      if (t % 60 == 0) store->ExtendOnce();
    }
    if (max == 0) {
      EXPECT_EQ(liveUntil, 600) << "only inactivity ends a session without a maximum";
    } else {
      // At t = 280 the age is below 300; the next request, at t = 300, meets the limit exactly and
      // gets a new session.
      EXPECT_EQ(liveUntil, 280) << "the maximum ends a session in use";
    }
  }
}

TEST_F(StoreTest, SaveWithNegativeMaxAgeDeletes) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  const std::string id = SaveNew(*store);
  RequestContext request = WithCookie(id);
  auto made = store->New(request, kName);
  ASSERT_FALSE(made.session.isNew);
  // Fresh options keep the expected header down to Path and Max-Age. The negative max age asks
  // Save to delete, and it is sent as Max-Age=0, which makes a browser drop the cookie.
  made.session.options = CookieOptions();
  made.session.options.path = "/";
  made.session.options.maxAge = -1;
  ASSERT_TRUE(store->Save(request, made.session));
  EXPECT_FALSE(Raw(id));
  ASSERT_EQ(request.responseCookies.size(), 1u);
  EXPECT_EQ(request.responseCookies[0].value, "");
  EXPECT_EQ(request.responseCookies[0].String(), "tarnwick_sid=; Path=/; Max-Age=0");
  // The request still carries the old cookie, so this shows that the deleted record, and not the
  // browser, ends the session.
  EXPECT_FALSE(store->HasValidSession(request, kName));
}

TEST_F(StoreTest, ReaperRemoves250ExpiredSessionsInThreeTicksOf100) {
  auto store = NewStore(Durations(60, 0));
  ASSERT_TRUE(store);
  std::vector<std::pair<std::string, std::string>> records;
  for (int i = 0; i < 250; ++i)
    records.emplace_back(Format("s%03d", i), Encoded(kStart - 1000, kStart - 1000));
  PutAll(records);
  const size_t wantLeft[] = {150, 50, 0, 0};
  for (size_t tick = 0; tick < std::size(wantLeft); ++tick) {
    store->ReapOnce();
    EXPECT_EQ(Count(), wantLeft[tick]) << "after tick " << tick + 1;
  }
  // The line tells sessions apart without the id, a bearer secret.
  EXPECT_NE(Log().find("Purging expired session: "), std::string::npos);
  EXPECT_EQ(Log().find("s249"), std::string::npos);
}

TEST_F(StoreTest, ReaperRemovesUndecodableAndKeepsLiveSessions) {
  Config config = Durations(60, 0);
  config.batchSize = 2;
  auto store = NewStore(config);
  ASSERT_TRUE(store);
  // Keys sort from a to e, which fixes what each batch holds. The clock stands still, so the live
  // sessions stay at zero idle time, while d-old is 61 s idle against a limit of 60.
  PutAll({{"a-live", Encoded(kStart, kStart)},
          {"b-junk", "junk"},
          {"c-live", Encoded(kStart, kStart)},
          {"d-old", Encoded(kStart - 61, kStart - 61)},
          {"e-live", Encoded(kStart, kStart)}});
  // Batches of two entries, each starting at the key where the last one
  // stopped (or after it, once it is deleted): a-b, c-d, e, a-c, c-e.
  store->ReapOnce();
  EXPECT_FALSE(Raw("b-junk"));
  EXPECT_EQ(Count(), 4u);
  store->ReapOnce();
  EXPECT_FALSE(Raw("d-old"));
  EXPECT_EQ(Count(), 3u);
  // The third tick reaches the end of the bucket and the fourth starts again from the first key;
  // both meet only live sessions.
  store->ReapOnce();
  store->ReapOnce();
  EXPECT_EQ(Count(), 3u);
  EXPECT_NE(Log().find("Removing session with invalid value: "), std::string::npos);
}

TEST_F(StoreTest, ExpireSessionsByFilter) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  const std::string one = SaveNew(*store, 1);
  const std::string two = SaveNew(*store, 2);
  const std::string alsoOne = SaveNew(*store, 1);
  PutAll({{"junk", "junk"}});
  ASSERT_TRUE(store->ExpireSessions([](const SessionInfo& info) {
    auto user = info.values.find("user");
    // Compared as uint64_t, the type SaveNew stores.
    return user != info.values.end() && user->second == Value(uint64_t{1});
  }));
  EXPECT_FALSE(Raw(one));
  EXPECT_FALSE(Raw(alsoOne));
  EXPECT_TRUE(Raw(two));
  EXPECT_TRUE(Raw("junk")) << "undecodable records are skipped";
  EXPECT_TRUE(store->ExpireSessions([](const SessionInfo&) { return false; }));
  // A null filter must come back as an error; calling an empty std::function would throw.
  EXPECT_FALSE(store->ExpireSessions(nullptr));
}

}  // namespace
}  // namespace tarnwick::sessions
