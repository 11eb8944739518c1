// The SDK's timer bookkeeping that a system layer builds on: a node per armed timer, the armed timers sorted
// by awaken time, a fixed pool of nodes, and the layer's life-cycle state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "system/SystemClock.h"
#include "system/SystemLayer.h"

namespace chip {
namespace System {

class ObjectLifeCycle {
  public:
    enum class State : uint8_t {
        kUninitialized = 0,
        kInitializing = 1,
        kInitialized = 2,
        kShuttingDown = 3,
        kShutdown = 4,
        kDestroyed = 5,
    };

    bool IsInitialized() const { return mState == State::kInitialized; }
    bool IsUninitialized() const { return mState == State::kUninitialized; }
    bool SetInitializing() { return Transition(State::kUninitialized, State::kInitializing); }
    bool SetInitialized() { return Transition(State::kInitializing, State::kInitialized); }
    bool SetShuttingDown() { return Transition(State::kInitialized, State::kShuttingDown); }
    bool SetShutdown() { return Transition(State::kShuttingDown, State::kShutdown); }
    bool Reset() { return Transition(State::kShutdown, State::kUninitialized); }
    State GetState() const { return mState; }

  private:
    bool Transition(State from, State to) {
        if (mState != from) return false;
        mState = to;
        return true;
    }
    State mState = State::kUninitialized;
};

class TimerList {
  public:
    class Node {
      public:
        Node() = default;
        void Set(Layer* layer, Clock::Timestamp awakenTime, TimerCompleteCallback onComplete,
                 void* appState) {
            mLayer = layer;
            mAwakenTime = awakenTime;
            mOnComplete = onComplete;
            mAppState = appState;
            mNext = nullptr;
        }
        Clock::Timestamp AwakenTime() const { return mAwakenTime; }
        TimerCompleteCallback GetCallback() const { return mOnComplete; }
        void* GetAppState() const { return mAppState; }
        Layer* GetLayer() const { return mLayer; }
        bool Matches(TimerCompleteCallback onComplete, void* appState) const {
            return mOnComplete == onComplete && mAppState == appState;
        }

      private:
        friend class TimerList;
        Layer* mLayer = nullptr;
        Clock::Timestamp mAwakenTime{0};
        TimerCompleteCallback mOnComplete = nullptr;
        void* mAppState = nullptr;
        Node* mNext = nullptr;
    };

    // Inserts in awaken-time order (after timers due at the same time); returns the new earliest node.
    Node* Add(Node* add) {
        Node** link = &mEarliestTimer;
        while (*link != nullptr && (*link)->mAwakenTime <= add->mAwakenTime)
            link = &(*link)->mNext;
        add->mNext = *link;
        *link = add;
        return mEarliestTimer;
    }
    // Unlinks `remove` if it is in the list; returns the earliest node.
    Node* Remove(Node* remove) {
        for (Node** link = &mEarliestTimer; *link != nullptr; link = &(*link)->mNext) {
            if (*link == remove) {
                *link = remove->mNext;
                remove->mNext = nullptr;
                break;
            }
        }
        return mEarliestTimer;
    }
    // Unlinks and returns the node of (onComplete, appState), or null.
    Node* Remove(TimerCompleteCallback onComplete, void* appState) {
        for (Node** link = &mEarliestTimer; *link != nullptr; link = &(*link)->mNext) {
            Node* node = *link;
            if (node->Matches(onComplete, appState)) {
                *link = node->mNext;
                node->mNext = nullptr;
                return node;
            }
        }
        return nullptr;
    }
    Node* PopEarliest() {
        Node* earliest = mEarliestTimer;
        if (earliest != nullptr) {
            mEarliestTimer = earliest->mNext;
            earliest->mNext = nullptr;
        }
        return earliest;
    }
    // The earliest node if it is due before `t`, unlinked; else null.
    Node* PopIfEarlier(Clock::Timestamp t) {
        if (mEarliestTimer == nullptr || mEarliestTimer->mAwakenTime >= t) return nullptr;
        return PopEarliest();
    }
    Node* Earliest() const { return mEarliestTimer; }
    bool Empty() const { return mEarliestTimer == nullptr; }
    // Time from `currentTime` until the timer of (onComplete, appState) is due; 0 when absent or due.
    Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState,
                                    Clock::Timestamp currentTime) const {
        for (Node* node = mEarliestTimer; node != nullptr; node = node->mNext) {
            if (node->Matches(onComplete, appState)) {
                if (node->mAwakenTime <= currentTime) return Clock::kZero;
                return Clock::Timeout(static_cast<uint32_t>((node->mAwakenTime - currentTime).count()));
            }
        }
        return Clock::kZero;
    }

  private:
    Node* mEarliestTimer = nullptr;
};

// A fixed pool of timer nodes; no allocation per timer.
template <class T = TimerList::Node, size_t N = 32>
class TimerPool {
  public:
    static constexpr size_t kCapacity = N;

    T* Create(Layer& layer, Clock::Timestamp awakenTime, TimerCompleteCallback onComplete, void* appState) {
        for (size_t i = 0; i < N; ++i) {
            if (!mInUse[i]) {
                mInUse[i] = true;
                ++mAllocated;
                mNodes[i].Set(&layer, awakenTime, onComplete, appState);
                return &mNodes[i];
            }
        }
        return nullptr;
    }
    void Release(T* node) {
        const size_t i = static_cast<size_t>(node - mNodes);
        if (i < N && mInUse[i]) {
            mInUse[i] = false;
            --mAllocated;
        }
    }
    // Runs the node's callback after returning it to the pool (so the callback may start it again).
    void Invoke(T* node) {
        Layer* layer = node->GetLayer();
        TimerCompleteCallback callback = node->GetCallback();
        void* appState = node->GetAppState();
        Release(node);
        if (callback != nullptr) callback(layer, appState);
    }
    size_t Allocated() const { return mAllocated; }

  private:
    T mNodes[N];
    bool mInUse[N] = {};
    size_t mAllocated = 0;
};

}  // namespace System
}  // namespace chip
