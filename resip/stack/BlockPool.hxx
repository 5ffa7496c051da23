#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace resip
{

// Blocks of one size that are handed out again once freed, kept per thread:
// the stack thread makes and ends transactions, their table entries and
// keys by the thousand per second, and malloc and free were a large share of
// its time. A block freed on another thread joins that thread's list.
template <std::size_t Size>
class BlockPool
{
   public:
      static_assert(Size >= sizeof(void*));

      static void* take()
      {
         if (gone()) return ::operator new(Size);
         List& l = list();
         if (!l.head) return ::operator new(Size);
         Node* n = l.head;
         l.head = n->next;
         --l.count;
         return n;
      }

      static void give(void* p) noexcept
      {
         // A thread_local made before the list ends after it, and what it
         // frees then goes back to the heap.
         if (gone())
         {
            ::operator delete(p);
            return;
         }
         List& l = list();
         // Beyond this a burst of ends goes back to the heap.
         if (l.count >= MaxKept)
         {
            ::operator delete(p);
            return;
         }
         Node* n = static_cast<Node*>(p);
         n->next = l.head;
         l.head = n;
         ++l.count;
      }

      // Blocks the calling thread keeps.
      static std::size_t kept() noexcept { return gone() ? 0 : list().count; }

   private:
      static constexpr std::size_t MaxKept = 4096;
      struct Node
      {
            Node* next;
      };
      struct List
      {
            Node* head = nullptr;
            std::size_t count = 0;
            List() = default;
            List(const List&) = delete;
            List& operator=(const List&) = delete;
            ~List()
            {
               while (head)
               {
                  Node* n = head;
                  head = n->next;
                  ::operator delete(n);
               }
               count = 0;
               gone() = true;
            }
      };
      static List& list()
      {
         thread_local List l;
         return l;
      }
      // Set as the thread's list ends; trivially destroyed, so that it can
      // still be read by whatever the thread frees after that.
      static bool& gone() noexcept
      {
         thread_local bool g = false;
         return g;
      }
};

// An allocator whose single objects (the nodes of a node-based container)
// come from a BlockPool; arrays (bucket tables) from the heap.
template <class T>
struct PoolAllocator
{
      using value_type = T;

      PoolAllocator() = default;
      template <class U>
      PoolAllocator(const PoolAllocator<U>&) noexcept
      {
      }

      T* allocate(std::size_t n)
      {
         if (n == 1) return static_cast<T*>(Pool::take());
         return std::allocator<T>().allocate(n);
      }
      void deallocate(T* p, std::size_t n) noexcept
      {
         if (n == 1) Pool::give(p);
         else std::allocator<T>().deallocate(p, n);
      }

      template <class U>
      bool operator==(const PoolAllocator<U>&) const noexcept
      {
         return true;
      }

   private:
      static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
      // Rounded so that node types of one size share a list.
      using Pool = BlockPool<(sizeof(T) + 15) / 16 * 16>;
};

} // namespace resip
