/*
 * Holds two values side by side, built by copying or forwarding, and compares them through the
 * elements' own == and <.
 */
#pragma once

// qel::pair: two values; second is destroyed before first (reverse member order).

#include <utility>

namespace qel {

template <class K, class V>
struct pair {
    using first_type = K;
    using second_type = V;

    K first;
    V second;

    // Value-initialises both members, so pair<int, int>() holds 0 and 0.
    pair() : first(), second() {}
    pair(const K& k, const V& v) : first(k), second(v) {}
    template <class A, class B>
    pair(A&& a, B&& b) : first(std::forward<A>(a)), second(std::forward<B>(b)) {}
    pair(const pair&) = default;
    pair(pair&&) = default;
    pair& operator=(const pair&) = default;
    pair& operator=(pair&&) = default;
};

// Decay drops references and const and turns arrays into pointers, so make_pair("a", 1) gives
// pair<const char*, int>.
template <class K, class V>
pair<typename std::decay<K>::type, typename std::decay<V>::type> make_pair(K&& k, V&& v) {
    return pair<typename std::decay<K>::type, typename std::decay<V>::type>(std::forward<K>(k),
                                                                            std::forward<V>(v));
}

template <class K, class V>
bool operator==(const pair<K, V>& a, const pair<K, V>& b) {
    return a.first == b.first && a.second == b.second;
}
template <class K, class V>
bool operator!=(const pair<K, V>& a, const pair<K, V>& b) {
    return !(a == b);
}
// Needs only < on the elements: (1, 5) < (1, 7) because neither first is less and 5 < 7.
template <class K, class V>
bool operator<(const pair<K, V>& a, const pair<K, V>& b) {
    return a.first < b.first || (!(b.first < a.first) && a.second < b.second);
}

}  // namespace qel
