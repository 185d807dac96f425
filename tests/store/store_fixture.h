// A store on a fresh database file with a pinned clock that tests move by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/clock.h"
#include "store/db.h"
#include "store/store.h"
#include "support/temp_dir.h"

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvra::SetClockForTest([this] { return clock_.load(); });
    auto s = kelvra::store::Store::Open(dir.File("kelvra.db"));
    ASSERT_TRUE(s) << s.error().Text();
    store = std::move(*s);
    store->SetDataDir(dir.path.string());
  }
  void TearDown() override {
    store.reset();
    kelvra::SetClockForTest(nullptr);
  }

  void SetNow(int64_t ms) { clock_ = ms; }
  int64_t Now() const { return clock_; }

  // The single integer a query answers (bound arguments, never spliced).
  template <typename... A>
  int64_t Scalar(const std::string& sql, A&&... args) {
    auto c = store->Acquire();
    kelvra::store::Stmt q(c.db(), sql);
    q.BindAll(std::forward<A>(args)...);
    auto row = q.Step();
    EXPECT_TRUE(row && *row) << sql;
    return q.Int(0);
  }
  void Exec(const std::string& sql) {
    auto c = store->Acquire();
    auto st = kelvra::store::Exec(c.db(), sql);
    ASSERT_TRUE(st) << st.error().Text() << "\n" << sql;
  }

  TempDir dir;
  std::unique_ptr<kelvra::store::Store> store;

 private:
  std::atomic<int64_t> clock_{1'700'000'000'000};
};
