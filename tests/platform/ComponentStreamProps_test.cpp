// The component base: owners free what they own, removal notification both ways, the destroying state,
// and the loading state under which a component keeps streamed values for Loaded.
#include "platform/Classes.h"
#include "platform/ComponentStream.h"
#include "platform/ComponentStreamProps.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace qzr;

namespace {

// A component that writes what happens to it into a shared log.
class TLogged : public TComponent {
public:
  TLogged(TComponent* AOwner, std::vector<std::string>& Log, std::string Tag)
      : TComponent(AOwner), FLog(Log), FTag(std::move(Tag)) {}
  ~TLogged() override {
    // Only the base destructor, which runs after this one, sets the state: a component sees it here
    // when its owner set it on everything it owns before freeing it.
    FLog.push_back("free " + FTag + (IsDestroying() ? " destroying" : ""));
  }
  const std::string& Tag() const { return FTag; }
  // Freed (or another reaction) when this component hears that Watched goes.
  TComponent* Watched = nullptr;
  std::function<void()> OnWatchedRemoved;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    std::string who = "?";
    // A dying component is only compared by address; a newcomer is whole and may be asked its class.
    if (Operation == opInsert) {
      if (auto* l = dynamic_cast<TLogged*>(AComponent)) who = l->Tag();
    } else {
      who = AComponent->IsDestroying() ? "dying" : "leaving";
    }
    FLog.push_back(FTag + (Operation == opInsert ? " hears insert " : " hears remove ") + who);
    if (Operation == opRemove && AComponent == Watched) {
      Watched = nullptr;
      if (OnWatchedRemoved) OnWatchedRemoved();
    }
  }

private:
  std::vector<std::string>& FLog;
  std::string FTag;
};

TEST(Component, OwnerFreesWhatItOwnsLastFirstInTheDestroyingState) {
  std::vector<std::string> log;
  auto* owner = new TLogged(nullptr, log, "owner");
  new TLogged(owner, log, "a");
  new TLogged(owner, log, "b");
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0)->Owner(), owner);
  EXPECT_TRUE(log.empty()) << "a constructor enters the list without announcing itself";
  delete owner;
  EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free b destroying", "free a destroying"}));
}

TEST(Component, AComponentFreedFirstLeavesItsOwnerAndItsSiblingsHearIt) {
  std::vector<std::string> log;
  TLogged owner(nullptr, log, "owner");
  auto* a = new TLogged(&owner, log, "a");
  auto* b = new TLogged(&owner, log, "b");
  delete a;
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), b);
  EXPECT_EQ(owner.ComponentIndex(b), 0);
  // The owner passes the news on to what it owns (b, and a itself, which is down to its base by now).
  EXPECT_EQ(log, (std::vector<std::string>{"free a", "b hears remove dying", "owner hears remove dying"}));
}

TEST(Component, NewComponentAnnouncesTheWholeNewcomer) {
  std::vector<std::string> log;
  TLogged owner(nullptr, log, "owner");
  auto* sibling = TComponent::NewComponent<TLogged>(&owner, log, "s");
  log.clear();
  auto* c = TComponent::NewComponent<TLogged>(&owner, log, "c");
  EXPECT_EQ(c->Owner(), &owner);
  EXPECT_EQ(log, (std::vector<std::string>{"c hears insert c", "s hears insert c", "owner hears insert c"}));
  EXPECT_EQ(sibling->Owner(), &owner);
  log.clear();
  std::unique_ptr<TLogged> loose(TComponent::NewComponent<TLogged>(nullptr, log, "loose"));
  EXPECT_EQ(loose->Owner(), nullptr);
  EXPECT_TRUE(log.empty());
}

TEST(Component, FreeNotificationWorksBothWaysWhoeverDiesFirst) {
  for (bool watchedDiesFirst : {true, false}) {
    std::vector<std::string> log;
    auto* watcher = new TLogged(nullptr, log, "watcher");
    auto* watched = new TLogged(nullptr, log, "watched");
    watcher->Watched = watched;
    watched->FreeNotification(watcher);
    EXPECT_TRUE(watched->HasState(csFreeNotification));
    if (watchedDiesFirst) {
      delete watched;
      EXPECT_EQ(watcher->Watched, nullptr);
      EXPECT_EQ(log, (std::vector<std::string>{"free watched", "watcher hears remove dying"}));
      delete watcher;
    } else {
      delete watcher; // the watched one must not call the freed watcher later (ASan would see it)
      delete watched;
      EXPECT_EQ(log, (std::vector<std::string>{"free watcher", "watched hears remove dying", "free watched"}));
    }
  }
}

TEST(Component, RemoveFreeNotificationEndsTheLink) {
  std::vector<std::string> log;
  TLogged watcher(nullptr, log, "watcher");
  {
    TLogged watched(nullptr, log, "watched");
    watched.FreeNotification(&watcher);
    watched.FreeNotification(&watcher); // asked twice, told once
    watched.RemoveFreeNotification(&watcher);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"free watched"}));
}

TEST(Component, ReceiverMayFreeOtherComponentsWhileHearingNews) {
  std::vector<std::string> log;
  auto* owner = new TLogged(nullptr, log, "owner");
  auto* a = new TLogged(owner, log, "a");
  auto* b = new TLogged(owner, log, "b");
  auto* c = new TLogged(owner, log, "c");
  auto* d = new TLogged(owner, log, "d");
  // d hears first (the walk runs from the end) and frees two siblings before the walk reaches them.
  d->Watched = a;
  d->OnWatchedRemoved = [&] {
    delete b;
    delete c;
  };
  a->FreeNotification(d);
  delete a;
  // The departures of a, b and c, each heard once by d and by the owner; the freed two never hear a's.
  EXPECT_EQ(std::count(log.begin(), log.end(), "d hears remove dying"), 3);
  EXPECT_EQ(std::count(log.begin(), log.end(), "owner hears remove dying"), 3);
  EXPECT_EQ(std::count(log.begin(), log.end(), "b hears remove dying"), 0);
  ASSERT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), d);
  delete owner;
}

TEST(Component, InsertComponentMovesBetweenOwners) {
  std::vector<std::string> log;
  TLogged first(nullptr, log, "first");
  TLogged second(nullptr, log, "second");
  auto* c = new TLogged(&first, log, "c");
  log.clear();
  second.InsertComponent(c);
  EXPECT_EQ(c->Owner(), &second);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"c hears remove leaving", "first hears remove leaving",
                                           "c hears insert c", "second hears insert c"}));
  second.RemoveComponent(c);
  EXPECT_EQ(c->Owner(), nullptr);
  delete c;

  // A name taken in the new owner refuses the move and leaves the component where it was.
  auto* taken = new TComponent(&second);
  taken->SetName(u"Same");
  auto* mover = new TComponent(&first);
  mover->SetName(u"same");
  EXPECT_THROW(second.InsertComponent(mover), EComponentError);
  EXPECT_EQ(mover->Owner(), &first);
  EXPECT_EQ(first.ComponentCount(), 1);
}

TEST(Component, NamesAreUniqueAmongTheComponentsOfOneOwner) {
  TComponent owner;
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName(u"Session1");
  EXPECT_EQ(owner.FindComponent(u"SESSION1"), a);
  EXPECT_EQ(owner.FindComponent(u""), nullptr);
  try {
    b->SetName(u"session1");
    FAIL() << "duplicate accepted";
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message(), u"A component named session1 already exists");
  }
  EXPECT_EQ(b->Name(), u"");
  a->SetName(u"SESSION1"); // its own name in another case
  b->SetName(u"Other");
  a->SetName(u"");
  b->SetName(u""); // empty names never clash
  TComponent loose;
  loose.SetName(u"Other"); // another owner's world
  EXPECT_THROW(owner.Components(2), EListError);
  EXPECT_THROW(owner.Components(-1), EListError);
}

TEST(Component, DesigningIsNeverSetAtRunTime) {
  TComponent owner;
  auto* c = TComponent::NewComponent<TComponent>(&owner);
  EXPECT_FALSE(owner.IsDesigning());
  EXPECT_FALSE(c->IsDesigning());
  EXPECT_EQ(c->ComponentState(), 0u);
}

// A component whose Active, read from a stream, waits for Loaded, as the session and database
// components keep Active and Connected.
class TStreamedActive : public TComponent {
public:
  using TComponent::TComponent;
  bool Active() const { return FActive; }
  void SetActive(bool value) {
    if (IsReading()) {
      FStreamedActive = value;
      return;
    }
    if (value != FActive) {
      ++Changes;
      FActive = value;
    }
  }
  void Loaded() override {
    TComponent::Loaded();
    LoadingAtLoaded = IsLoading();
    ActiveBeforeLoaded = FActive;
    if (FStreamedActive) SetActive(true);
  }
  std::vector<TComponent*> GetChildren() const override {
    std::vector<TComponent*> r;
    for (int i = 0; i < ComponentCount(); ++i) r.push_back(Components(i));
    return r;
  }
  TComponent* CreateChild(std::string_view, const UnicodeString&) override {
    return NewComponent<TStreamedActive>(this);
  }
  static const TClassInfo& Info() {
    static const TClassInfo info = TClassBuilder<TStreamedActive>("TStreamedActive", &TComponent::StaticClassInfo())
                                       .Boolean("Active", &TStreamedActive::Active, &TStreamedActive::SetActive,
                                                {.Default = 0})
                                       .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return Info(); }
  int Changes = 0;
  bool LoadingAtLoaded = true;
  bool ActiveBeforeLoaded = true;

private:
  bool FActive = false;
  bool FStreamedActive = false;
};

TEST(Component, LoadedAppliesStreamedValuesAfterTheWholeRead) {
  TStreamedActive source;
  source.SetName(u"Root");
  source.SetActive(true);
  auto* child = TComponent::NewComponent<TStreamedActive>(&source);
  child->SetName(u"Child");
  child->SetActive(true);
  TMemoryStream ms;
  WriteComponentToStream(ms, source);

  TStreamedActive back;
  ms.SetPosition(0);
  ReadComponentFromStream(ms, back);
  EXPECT_TRUE(back.Active());
  EXPECT_EQ(back.Changes, 1) << "applied once, by Loaded";
  EXPECT_FALSE(back.ActiveBeforeLoaded) << "the read only kept the value";
  EXPECT_FALSE(back.LoadingAtLoaded);
  EXPECT_FALSE(back.IsLoading());
  EXPECT_FALSE(back.IsReading());
  ASSERT_EQ(back.ComponentCount(), 1);
  auto* backChild = static_cast<TStreamedActive*>(back.Components(0));
  EXPECT_EQ(backChild->Name(), u"Child");
  EXPECT_TRUE(backChild->Active());
  EXPECT_EQ(backChild->Changes, 1);
  EXPECT_FALSE(backChild->ActiveBeforeLoaded);
}

TEST(Component, AFailedReadLeavesNoLoadingStateAndAppliesNothing) {
  TStreamedActive source;
  source.SetActive(true);
  TMemoryStream ms;
  WriteComponentToStream(ms, source);
  std::vector<uint8_t> bytes = ms.ToBytes();
  bytes.resize(bytes.size() - 2); // cut before the end of the component
  TMemoryStream cut;
  cut.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  cut.SetPosition(0);
  TStreamedActive back;
  EXPECT_ANY_THROW(ReadComponentFromStream(cut, back));
  EXPECT_FALSE(back.IsLoading());
  EXPECT_FALSE(back.IsReading());
  EXPECT_FALSE(back.Active());
  back.SetActive(true); // plain setter again
  EXPECT_TRUE(back.Active());
}

} // namespace

namespace {

// A class whose owned components need it whole while they go sets the state and frees them itself.
class TEarlyDestroyer : public TComponent {
public:
  using TComponent::TComponent;
  ~TEarlyDestroyer() override {
    Destroying();
    DestroyComponents();
  }
  int Alive = 42;
};

class TCallsOwnerBack : public TComponent {
public:
  TCallsOwnerBack(TComponent* AOwner, int& Seen, bool& OwnerDestroying)
      : TComponent(AOwner), FSeen(Seen), FOwnerDestroying(OwnerDestroying), FOwner(static_cast<TEarlyDestroyer*>(AOwner)) {}
  ~TCallsOwnerBack() override {
    FSeen = FOwner->Alive;
    FOwnerDestroying = FOwner->IsDestroying();
  }

private:
  int& FSeen;
  bool& FOwnerDestroying;
  TEarlyDestroyer* FOwner;
};

TEST(Component, AnOwnerMayFreeItsComponentsWhileItIsStillWhole) {
  int seen = 0;
  bool ownerDestroying = false;
  auto* owner = new TEarlyDestroyer();
  new TCallsOwnerBack(owner, seen, ownerDestroying);
  delete owner;
  EXPECT_EQ(seen, 42);
  EXPECT_TRUE(ownerDestroying);
}

} // namespace
