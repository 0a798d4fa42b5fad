// The profile store's operations: four save profiles as records
// "profile_1".."profile_4" in the standard user defaults, plus profile 0, the
// chapter position kept in memory (currentChapterPosition).
//
// A record is never edited in place: each change reads it, changes a copy and
// writes the whole copy back, then merges with the cloud store.
#include <cstdint>

#include "VuvaZIV/ios/VuvaZIVIosExtension/ProfileStore.h"

#include "VuvaZIV/ios/VuvaZIVIosExtension/ProfileRecord.h"
#include "platform/cloud/cloud.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log.h"

using vz::plist::Dictionary;
using vz::plist::Value;

namespace {

vz::UserDefaults& defaults() { return vz::UserDefaults::standard(); }

std::optional<Dictionary> readRecord(const std::string& key) {
  return vzprofile::record(defaults().objectForKey(key), key);
}

// A record over the defaults' limits (resume data of tens of megabytes) is
// refused there, logged, and the stored one stays.
void writeRecord(const std::string& key, Dictionary record) { defaults().setObject(key, Value(std::move(record))); }

}  // namespace

// Returns true when the position or record was changed. A record's chapter can only advance here:
// with 5 stored, setProfile(2, 3) returns false and leaves the record alone, while setProfile(2,
// 6) rewrites it. Going back takes forceProfile.
bool ProfileStore::setProfile(int32_t profile, int32_t pos) {
  if (pos < 0) return false;
  // Position 0 counts as chapter 1, so a first setProfile(1, 0) creates the record at chapter 1.
  const int32_t chapter = pos == 0 ? 1 : pos;
  if (profile <= 0) {
    vz::log("currentChapterPosition: %i, to: %i", currentChapterPosition_, chapter);
    // Profile 0 is tested for equality, not order, so it may move backwards, say from 7 to 3.
    // Repeating the same chapter skips the re-plan.
    if (currentChapterPosition_ == chapter) return false;
    currentChapterPosition_ = chapter;
    replan_();
    return true;
  }
  const std::string key = vzprofile::key(profile);
  std::optional<Dictionary> record = readRecord(key);
  // A stored value that is not a dictionary also lands here and is replaced by a fresh two-field
  // record.
  if (!record) {
    writeRecord(key, Dictionary{{"chapter", Value(chapter)}, {"updated", Value(vzprofile::now())}});
    syncCloudData();
    replan_();
    return true;
  }
  // A missing or non-numeric chapter skips the comparison, so the write below supplies one.
  if (std::optional<int32_t> stored = vzprofile::chapter(*record, key)) {
    vz::log("For %i, found %i", profile, *stored);
    // Nothing is written, so "updated" keeps its old time and the merge does not take this call
    // for a newer change.
    if (*stored >= chapter) {
      replan_();
      return false;
    }
  }
  Dictionary copy = *record;
  copy.insert_or_assign("chapter", Value(chapter));
  copy.insert_or_assign("updated", Value(vzprofile::now()));
  // The text belongs to the chapter being left. getResumeData does not compare chapters, so
  // keeping it would hand the old chapter's text to the new one.
  copy.erase("data");
  writeRecord(key, std::move(copy));
  syncCloudData();
  replan_();
  return true;
}

// Can lower a chapter and still win the merge. If the cloud holds chapter 9 updated at 100 and
// this forces 2 at 200, the barrier is 200 and the cloud copy is outdated despite its higher
// chapter.
void ProfileStore::forceProfile(int32_t profile, int32_t chapter) {
  vz::log("c forcing %i to %i", profile, chapter);
  if (profile >= 1) {
    const std::string key = vzprofile::key(profile);
    // Starting from the existing record keeps its other fields, such as "manualTip"; without one,
    // the record is created.
    Dictionary copy = readRecord(key).value_or(Dictionary{});
    copy.insert_or_assign("cleanSlate", Value(vzprofile::now()));
    copy.insert_or_assign("chapter", Value(chapter));
    copy.insert_or_assign("updated", Value(vzprofile::now()));  // read after "cleanSlate": never earlier
    copy.erase("data");
    writeRecord(key, std::move(copy));
  }
  syncCloudData();
}

void ProfileStore::doSave(int32_t profile, int32_t chapter, const std::string& data) {
  if (profile <= 0) return;
  const std::string key = vzprofile::key(profile);
  std::optional<Dictionary> record = readRecord(key);
  if (!record) return;
  // An empty optional equals no number, so a record without a readable chapter takes no text. On a
  // mismatch the text is dropped, but the merge below is still requested.
  if (vzprofile::chapter(*record, key) == chapter) {
    vz::log("Doing Save: %i: %i, data:%s", profile, chapter, data.c_str());
    Dictionary copy = *record;
    copy.insert_or_assign("data", Value(data));
    // The merge settles equal chapters by this time, so the copy with the newest text wins.
    copy.insert_or_assign("updated", Value(vzprofile::now()));
    writeRecord(key, std::move(copy));
  }
  syncCloudData();
}

// The chapter argument is unnamed and ignored: the answer is whatever text the record holds.
std::optional<std::string> ProfileStore::getResumeData(int32_t profile, int32_t) {
  if (profile <= 0) return std::nullopt;
  const std::string key = vzprofile::key(profile);
  std::optional<Dictionary> record = readRecord(key);
  if (!record) return std::nullopt;
  return vzprofile::data(*record, key);
}

int32_t ProfileStore::getProfileChapter(int32_t profile) {
  if (profile <= 0) return 1;
  const std::string key = vzprofile::key(profile);
  std::optional<Dictionary> record = readRecord(key);
  // The record's reference: any non-zero number for a record, 0 for none.
  vz::log("profile  %i : %i", profile,
          record ? static_cast<int>(reinterpret_cast<std::uintptr_t>(&*record) & 0x7ffffff0u) | 1 : 0);
  if (!record) return 0;
  // A record without a readable chapter gives 0, the same answer as no record at all.
  const int32_t chapter = vzprofile::chapter(*record, key).value_or(0);
  vz::log("chapter  %i : %i", profile, chapter);
  return chapter;
}

// True without a record, but false for a record lacking "manualTip", so the answer changes once
// setProfile creates the record.
bool ProfileStore::getProfileManualTip(int32_t profile) {
  if (profile <= 0) return true;
  const std::string key = vzprofile::key(profile);
  std::optional<Dictionary> record = readRecord(key);
  if (!record) return true;
  std::optional<int64_t> tip = vzprofile::manualTip(*record, key);
  return tip && *tip == 1;
}

void ProfileStore::setProfileManualTip(int32_t profile, int32_t tip) {
  if (profile <= 0) return;
  const std::string key = vzprofile::key(profile);
  std::optional<Dictionary> record = readRecord(key);
  if (!record) return;
  std::optional<int64_t> stored = vzprofile::manualTip(*record, key);
  // The stored number is reduced to 0 or 1 first. Stored 1 with tip 1 returns without touching
  // "updated" or merging; a missing tip goes on to be written.
  if (stored && static_cast<int32_t>(*stored == 1) == tip) return;
  vz::log("Setting manualTop: %i %i", tip, tip);
  Dictionary copy = *record;
  copy.insert_or_assign("manualTip", Value(tip));
  copy.insert_or_assign("updated", Value(vzprofile::now()));
  writeRecord(key, std::move(copy));
  syncCloudData();
}

// The selection is saved even when the profile has no record. The in-memory position and the plan
// change only if a chapter can be read.
void ProfileStore::setSelectedProfile(int32_t profile) {
  defaults().setInteger("selectedProfile", profile);
  if (profile < 1) return;
  const std::string key = vzprofile::key(profile);
  std::optional<Dictionary> record = readRecord(key);
  if (!record) return;
  if (std::optional<int32_t> chapter = vzprofile::chapter(*record, key)) {
    currentChapterPosition_ = *chapter;
    replan_();
  }
}

void ProfileStore::clearProfiles() {
  Dictionary removals;
  {
    // One write of the defaults file for the setting and the four records.
    vz::UserDefaults::Batch batch(defaults());
    defaults().setBool("clear_saves", false);
    for (int32_t i = 1; i <= 4; ++i) {
      defaults().removeObject(vzprofile::key(i));
      removals.emplace(vzprofile::key(i), Value());
    }
  }
  // The cloud copies must go too: a merge that finds a record only in the cloud copies it back
  // into the defaults.
  if (std::shared_ptr<vz::cloud::KVStore> cloud = vz::cloud::defaultStore())
    cloud->setObjectsLater(std::move(removals), false);
}

// `replan` must hold a callable, since the operations invoke it without a test and an empty
// std::function throws.
ProfileStore::ProfileStore(std::function<void()> replan) : replan_(std::move(replan)) {}

ProfileStore::~ProfileStore() { cloudObserver_.reset(); }
