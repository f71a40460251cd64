#pragma once
// A small insertion-ordered map. Records, caches and the host workspace all promise their
// keys back in the order they were first inserted; replacing a value keeps its place.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace oculane {

template <class K, class V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& [k, v] : items) insert_or_assign(k, v);
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }

    iterator find(const K& key) {
        return std::find_if(items_.begin(), items_.end(), [&](const value_type& p) { return p.first == key; });
    }
    const_iterator find(const K& key) const {
        return std::find_if(items_.begin(), items_.end(), [&](const value_type& p) { return p.first == key; });
    }
    bool contains(const K& key) const { return find(key) != end(); }

    V& at(const K& key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("no such key");
        return it->second;
    }
    const V& at(const K& key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("no such key");
        return it->second;
    }
    const V* get(const K& key) const {
        auto it = find(key);
        return it == end() ? nullptr : &it->second;
    }
    V* get(const K& key) {
        auto it = find(key);
        return it == end() ? nullptr : &it->second;
    }
    // Appends a new key at the end; an existing key keeps its position.
    V& operator[](const K& key) {
        auto it = find(key);
        if (it != end()) return it->second;
        items_.emplace_back(key, V{});
        return items_.back().second;
    }
    void insert_or_assign(const K& key, V value) { (*this)[key] = std::move(value); }
    // Appends a key the caller knows to be new, without the search: file readers filling
    // maps of many thousand entries would otherwise take quadratic time.
    void append_new(K key, V value) { items_.emplace_back(std::move(key), std::move(value)); }
    bool erase(const K& key) {
        auto it = find(key);
        if (it == end()) return false;
        items_.erase(it);
        return true;
    }
    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(items_.size());
        for (const auto& p : items_) out.push_back(p.first);
        return out;
    }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.items_ == b.items_; }

private:
    std::vector<value_type> items_;
};

}  // namespace oculane
