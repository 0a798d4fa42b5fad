// ProfileStore: the controller's profile store and its cloud merge.
//
// The four save profiles are records "profile_1".."profile_4" in the standard
// user defaults (ProfileRecord.h reads them); profile 0 is a chapter position
// kept here only (currentChapterPosition). Every record change reads the
// record, changes a copy and writes the whole copy back, then merges with the
// cloud key-value store (syncCloudData), which also carries "didRate1".
//
// Thread: the main thread only, every operation and every completion it
// queues. None waits on a store, a server or another process: a record write
// is in the user defaults at once and goes to disk on their writer thread;
// the merge asks the cloud store for a snapshot (taken on the store's own
// thread, after every cloud write asked for before), decides on the main
// queue against the local records as they are then, and hands its cloud
// writes back to the store's thread.
//
// Serialisation: one merge at a time, so a merge never interleaves with a
// record write. A merge asked for while one waits for its snapshot is folded
// into one more merge after it. Change notices of the cloud store reach the
// main queue as one queued "updateKVStoreItems" at a time, however many
// arrive meanwhile (each merge compares everything, so no change is lost).
//
// Hooks: `replan` runs where the profile operations re-plan the chapter
// downloads ("loadAllProfiles", the chapter loader's). Ownership: the
// controller owns its one ProfileStore; work queued for later holds a weak
// reference to the store's life, so a store that is gone is never touched.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloud/cloud.h"
#include "platform/notify/notify.h"

class ProfileStore {
 public:
  explicit ProfileStore(std::function<void()> replan);
  ~ProfileStore();
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  // --- Profile store (results and log texts as the operations of the same name) ---
  bool setProfile(int32_t profile, int32_t pos);
  void forceProfile(int32_t profile, int32_t chapter);
  void doSave(int32_t profile, int32_t chapter, const std::string& data);
  std::optional<std::string> getResumeData(int32_t profile, int32_t chapter);
  int32_t getProfileChapter(int32_t profile);
  bool getProfileManualTip(int32_t profile);
  void setProfileManualTip(int32_t profile, int32_t tip);
  void setSelectedProfile(int32_t profile);
  // Erases the four profiles in both stores; sets "clear_saves" back to false.
  void clearProfiles();

  // Profile 0: 1 at creation; moved by setProfile(0 or less, ...) and setSelectedProfile.
  int32_t currentChapterPosition() const { return currentChapterPosition_; }

  // --- Cloud synchronisation -------------------------------------------------
  // The creation's step when "off_icloud" is false: observes the store's
  // external changes, asks it to synchronise, logs "Starting syncCloudData2"
  // and merges.
  void startCloud();
  // Asks for a merge (from any thread: handed to the main queue).
  void syncCloudData();
  // The observer of the store's external changes.
  void updateKVStoreItems();
  // "shouldShowRate": true once per player. `store` may be null (no merge then).
  static bool shouldShowRate(ProfileStore* store);

  // A merge waits for its snapshot (tests wait for it to end).
  bool mergeInFlight() const { return mergeInFlight_; }

 private:
  void merge(vz::cloud::KVStore& store, vz::cloud::Snapshot snapshot);

  std::function<void()> replan_;
  int32_t currentChapterPosition_ = 1;
  bool mergeInFlight_ = false;
  bool mergeAgain_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  // Set while an "updateKVStoreItems" is queued for the main thread.
  std::shared_ptr<std::atomic<bool>> noticeQueued_ = std::make_shared<std::atomic<bool>>(false);
  vz::notify::Token cloudObserver_;
};
