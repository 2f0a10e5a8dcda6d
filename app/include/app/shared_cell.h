// A single-threaded, reference-counted holder of one value with a borrow flag: any
// number of readers or one writer at a time. A borrow that conflicts with one in
// progress is a programming error and ends the program, so a handler that calls
// out while still holding the state is caught at once rather than corrupting it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kl {

template <class T>
class SharedCell {
public:
    template <class... Args>
    explicit SharedCell(Args&&... args) : value_(std::forward<Args>(args)...) {}
    SharedCell(const SharedCell&) = delete;
    SharedCell& operator=(const SharedCell&) = delete;

    class Ref {
    public:
        explicit Ref(const SharedCell& cell) : cell_(&cell) { ++cell.borrows_; }
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        ~Ref() { --cell_->borrows_; }
        const T& operator*() const { return cell_->value_; }
        const T* operator->() const { return &cell_->value_; }

    private:
        const SharedCell* cell_;
    };

    class RefMut {
    public:
        explicit RefMut(SharedCell& cell) : cell_(&cell) { cell.borrows_ = -1; }
        RefMut(const RefMut&) = delete;
        RefMut& operator=(const RefMut&) = delete;
        ~RefMut() { cell_->borrows_ = 0; }
        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

    private:
        SharedCell* cell_;
    };

    // A reader: allowed while no writer holds the value.
    [[nodiscard]] Ref borrow() const
    {
        if (borrows_ < 0)
            conflict("already borrowed for writing");
        return Ref(*this);
    }
    // The one writer: allowed only while nobody else holds the value.
    [[nodiscard]] RefMut borrow_mut()
    {
        if (borrows_ != 0)
            conflict(borrows_ < 0 ? "already borrowed for writing" : "already borrowed for reading");
        return RefMut(*this);
    }

private:
    [[noreturn]] static void conflict(const char* what)
    {
        std::fprintf(stderr, "Shared cell %s\n", what);
        std::abort();
    }

    T value_;
    mutable int borrows_ = 0; // > 0 readers, -1 a writer
};

template <class T, class... Args>
std::shared_ptr<SharedCell<T>> make_shared_cell(Args&&... args)
{
    return std::make_shared<SharedCell<T>>(std::forward<Args>(args)...);
}

} // namespace kl
