// Value containers, process messages and their wire form.
#include <cstring>
#include <map>

#include "engine/src/internal.h"

namespace engine_impl {
namespace {

class DictImpl;
class ListImpl;

// A tagged value: type says which one of the other fields holds the data, and the rest keep their
// defaults, so a default Node is a null value. dict and list are counted references, so copying a
// Node with plain assignment shares the container with the source. Use CopyNode when the two must
// be independent.
struct Node {
    cef_value_type_t type = VTYPE_NULL;
    bool b = false;
    int i = 0;
    double d = 0;
    CefString s;
    std::string bin;
    CefRefPtr<DictImpl> dict;
    CefRefPtr<ListImpl> list;
};

Node CopyNode(const Node& n, bool exclude_empty);
bool NodeEqual(const Node& a, const Node& b);
bool NodeEmptyContainer(const Node& n);

class BinaryImpl : public CefBinaryValue {
public:
    // The owned flag is only reported through IsOwned. The bytes are held in this object's own
    // string either way, so the object does not depend on the container it was read from.
    explicit BinaryImpl(std::string data, bool owned = false)
        : data_(std::move(data)), owned_(owned) {}
    bool IsValid() override { return true; }
    bool IsOwned() override { return owned_; }
    bool IsSame(CefRefPtr<CefBinaryValue> that) override { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefBinaryValue> that) override {
        if (!that)
            return false;
        // The other side is read through the interface rather than by a cast, so any
        // implementation of CefBinaryValue can be compared. The emptiness test avoids asking for
        // the address of the first byte when there is none.
        std::string other(that->GetSize(), '\0');
        if (!other.empty())
            that->GetData(&other[0], other.size(), 0);
        return other == data_;
    }
    // The copy takes the default for owned, so copying a value read from a container gives one
    // that reports itself as not owned.
    CefRefPtr<CefBinaryValue> Copy() override { return new BinaryImpl(data_); }
    size_t GetSize() override { return data_.size(); }
    size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) override {
        // Rejecting an offset at or past the end also keeps the subtraction below from wrapping
        // around. With 10 bytes stored, offset 8 and a buffer of 4, n is min(4, 2), so 2 bytes are
        // copied and 2 is returned.
        if (!buffer || data_offset >= data_.size())
            return 0;
        size_t n = std::min(buffer_size, data_.size() - data_offset);
        memcpy(buffer, data_.data() + data_offset, n);
        return n;
    }
    const std::string& data() const { return data_; }

private:
    std::string data_;
    bool owned_;
    IMPLEMENT_REFCOUNTING(BinaryImpl);
};

// Reads the bytes out through the interface, so it works for any implementation. A null reference
// gives an empty string.
std::string BinaryBytes(CefRefPtr<CefBinaryValue> v) {
    std::string out(v ? v->GetSize() : 0, '\0');
    if (!out.empty())
        v->GetData(&out[0], out.size(), 0);
    return out;
}

class ListImpl : public CefListValue {
public:
    // Checked by each method here that changes items, which then returns false and leaves the list
    // as it was. MarkNodeReadOnly sets it on a whole tree at once.
    bool readOnly = false;
    // True for a list stored inside a node. Copy and WireReader::List clear it on the outermost
    // list they hand out, while nested containers keep it set.
    bool owned = false;
    std::vector<Node> items;

    bool IsValid() override { return true; }
    bool IsOwned() override { return owned; }
    bool IsReadOnly() override { return readOnly; }
    bool IsSame(CefRefPtr<CefListValue> that) override { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefListValue> that) override;
    CefRefPtr<CefListValue> Copy() override;
    bool SetSize(size_t size) override {
        if (readOnly)
            return false;
        // Growing fills the new places with default nodes, which read as VTYPE_NULL; shrinking
        // drops the tail.
        items.resize(size);
        return true;
    }
    size_t GetSize() override { return items.size(); }
    bool Clear() override {
        if (readOnly)
            return false;
        items.clear();
        return true;
    }
    bool Remove(size_t index) override {
        if (readOnly || index >= items.size())
            return false;
        items.erase(items.begin() + static_cast<long>(index));
        return true;
    }
    cef_value_type_t GetType(size_t index) override {
        // VTYPE_INVALID means there is no such element, which is different from an element that
        // exists and is VTYPE_NULL.
        return index < items.size() ? items[index].type : VTYPE_INVALID;
    }
    CefRefPtr<CefValue> GetValue(size_t index) override;
    bool GetBool(size_t index) override {
        const Node* n = At(index, VTYPE_BOOL);
        return n ? n->b : false;
    }
    int GetInt(size_t index) override {
        const Node* n = At(index, VTYPE_INT);
        return n ? n->i : 0;
    }
    double GetDouble(size_t index) override {
        // An integer element is widened to double here. The conversion goes one way only: GetInt
        // on a double element finds a type mismatch and returns 0.
        if (index < items.size() && items[index].type == VTYPE_INT)
            return items[index].i;
        const Node* n = At(index, VTYPE_DOUBLE);
        return n ? n->d : 0.0;
    }
    CefString GetString(size_t index) override {
        const Node* n = At(index, VTYPE_STRING);
        return n ? n->s : CefString();
    }
    CefRefPtr<CefBinaryValue> GetBinary(size_t index) override {
        const Node* n = At(index, VTYPE_BINARY);
        // Each call wraps a fresh copy of the bytes, so two calls give objects that are equal but
        // not the same.
        return n ? new BinaryImpl(n->bin, true) : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) override;
    CefRefPtr<CefListValue> GetList(size_t index) override {
        const Node* n = At(index, VTYPE_LIST);
        // Returns the stored list itself, not a copy, so a change made through the result is seen
        // in this list. GetValue differs: it returns a detached deep copy.
        return n ? n->list.get() : nullptr;
    }
    bool SetValue(size_t index, CefRefPtr<CefValue> value) override;
    bool SetNull(size_t index) override { return Put(index, Node()); }
    bool SetBool(size_t index, bool value) override {
        Node n;
        n.type = VTYPE_BOOL;
        n.b = value;
        return Put(index, n);
    }
    bool SetInt(size_t index, int value) override {
        Node n;
        n.type = VTYPE_INT;
        n.i = value;
        return Put(index, n);
    }
    bool SetDouble(size_t index, double value) override {
        Node n;
        n.type = VTYPE_DOUBLE;
        n.d = value;
        return Put(index, n);
    }
    bool SetString(size_t index, const CefString& value) override {
        Node n;
        n.type = VTYPE_STRING;
        n.s = value;
        return Put(index, n);
    }
    bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) override {
        if (!value)
            return false;
        Node n;
        n.type = VTYPE_BINARY;
        n.bin = BinaryBytes(value);
        return Put(index, n);
    }
    bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) override;
    bool SetList(size_t index, CefRefPtr<CefListValue> value) override;

    // The typed setters end here, so the read-only check and the growth rule live in one place.
    // Writing past the end extends the list: with 2 elements, a write at index 5 resizes to 6 and
    // leaves indexes 2 to 4 as VTYPE_NULL.
    bool Put(size_t index, Node n) {
        if (readOnly)
            return false;
        if (index >= items.size())
            items.resize(index + 1);
        items[index] = std::move(n);
        return true;
    }
    // Typed lookup behind the getters: a bad index and a type mismatch both give null, which the
    // getters turn into a default value. The pointer refers into the vector, so it must not be
    // kept across a change to items.
    const Node* At(size_t index, cef_value_type_t type) const {
        if (index >= items.size() || items[index].type != type)
            return nullptr;
        return &items[index];
    }

private:
    IMPLEMENT_REFCOUNTING(ListImpl);
};

class DictImpl : public CefDictionaryValue {
public:
    bool readOnly = false;
    bool owned = false;
    // The map keeps keys in sorted order. NodeEqual depends on this to walk two dictionaries in
    // step, and it also fixes the order of GetKeys and of entries on the wire.
    std::map<CefString, Node> items;

    bool IsValid() override { return true; }
    bool IsOwned() override { return owned; }
    bool IsReadOnly() override { return readOnly; }
    bool IsSame(CefRefPtr<CefDictionaryValue> that) override { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefDictionaryValue> that) override;
    CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) override;
    size_t GetSize() override { return items.size(); }
    bool Clear() override {
        if (readOnly)
            return false;
        items.clear();
        return true;
    }
    bool HasKey(const CefString& key) override { return items.count(key) != 0; }
    bool GetKeys(KeyList& keys) override {
        // Whatever the caller had in the list is dropped first, so the result holds exactly the
        // keys of this dictionary, in map order.
        keys.clear();
        for (const auto& kv : items)
            keys.push_back(kv.first);
        return true;
    }
    bool Remove(const CefString& key) override {
        if (readOnly)
            return false;
        // False also when the key was not present, not only when the dictionary is read-only.
        return items.erase(key) != 0;
    }
    cef_value_type_t GetType(const CefString& key) override {
        auto it = items.find(key);
        return it == items.end() ? VTYPE_INVALID : it->second.type;
    }
    CefRefPtr<CefValue> GetValue(const CefString& key) override;
    bool GetBool(const CefString& key) override {
        const Node* n = At(key, VTYPE_BOOL);
        return n ? n->b : false;
    }
    int GetInt(const CefString& key) override {
        const Node* n = At(key, VTYPE_INT);
        return n ? n->i : 0;
    }
    double GetDouble(const CefString& key) override {
        // As in the list, an integer entry is widened to double, while GetInt does not convert a
        // double.
        const Node* i = At(key, VTYPE_INT);
        if (i)
            return i->i;
        const Node* n = At(key, VTYPE_DOUBLE);
        return n ? n->d : 0.0;
    }
    CefString GetString(const CefString& key) override {
        const Node* n = At(key, VTYPE_STRING);
        return n ? n->s : CefString();
    }
    CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) override {
        const Node* n = At(key, VTYPE_BINARY);
        return n ? new BinaryImpl(n->bin, true) : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) override {
        const Node* n = At(key, VTYPE_DICTIONARY);
        // Hands out the stored dictionary itself, so edits through the result change this one.
        // This is why MarkNodeReadOnly has to reach nested containers as well.
        return n ? n->dict.get() : nullptr;
    }
    CefRefPtr<CefListValue> GetList(const CefString& key) override {
        const Node* n = At(key, VTYPE_LIST);
        return n ? n->list.get() : nullptr;
    }
    bool SetValue(const CefString& key, CefRefPtr<CefValue> value) override;
    bool SetNull(const CefString& key) override { return Put(key, Node()); }
    bool SetBool(const CefString& key, bool value) override {
        Node n;
        n.type = VTYPE_BOOL;
        n.b = value;
        return Put(key, n);
    }
    bool SetInt(const CefString& key, int value) override {
        Node n;
        n.type = VTYPE_INT;
        n.i = value;
        return Put(key, n);
    }
    bool SetDouble(const CefString& key, double value) override {
        Node n;
        n.type = VTYPE_DOUBLE;
        n.d = value;
        return Put(key, n);
    }
    bool SetString(const CefString& key, const CefString& value) override {
        Node n;
        n.type = VTYPE_STRING;
        n.s = value;
        return Put(key, n);
    }
    bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) override {
        if (!value)
            return false;
        Node n;
        n.type = VTYPE_BINARY;
        n.bin = BinaryBytes(value);
        return Put(key, n);
    }
    bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) override;
    bool SetList(const CefString& key, CefRefPtr<CefListValue> value) override;

    // Common end point of the setters. An existing entry is replaced whole, including its type; a
    // missing one is created.
    bool Put(const CefString& key, Node n) {
        if (readOnly)
            return false;
        items[key] = std::move(n);
        return true;
    }
    // Typed lookup: an absent key and an entry of another type look the same to the caller. Use
    // HasKey or GetType to tell them apart.
    const Node* At(const CefString& key, cef_value_type_t type) const {
        auto it = items.find(key);
        if (it == items.end() || it->second.type != type)
            return nullptr;
        return &it->second;
    }

private:
    IMPLEMENT_REFCOUNTING(DictImpl);
};

// Converts any implementation of the interfaces into a node (deep copy).
Node NodeFromDict(CefRefPtr<CefDictionaryValue> d);
Node NodeFromList(CefRefPtr<CefListValue> l);

Node NodeFromDict(CefRefPtr<CefDictionaryValue> d) {
    Node n;
    n.type = VTYPE_DICTIONARY;
    DictImpl* impl = dynamic_cast<DictImpl*>(d.get());
    if (impl) {
        CefRefPtr<DictImpl> c = new DictImpl();
        // Each child is deep-copied, so later edits to the source do not reach the new node. The
        // new dictionary starts writable even if the source is read-only, because the flag is not
        // carried over.
        for (const auto& kv : impl->items)
            c->items[kv.first] = CopyNode(kv.second, false);
        c->owned = true;
        n.dict = c;
        return n;
    }
    n.dict = new DictImpl();
    n.dict->owned = true;
    return n;
}

Node NodeFromList(CefRefPtr<CefListValue> l) {
    Node n;
    n.type = VTYPE_LIST;
    CefRefPtr<ListImpl> c = new ListImpl();
    ListImpl* impl = dynamic_cast<ListImpl*>(l.get());
    if (impl) {
        // Children are deep-copied, so the stored list is a snapshot of the source at this moment.
        // The read-only flag of the source is not taken along.
        for (const auto& item : impl->items)
            c->items.push_back(CopyNode(item, false));
    }
    c->owned = true;
    n.list = c;
    return n;
}

// A missing container counts as empty just like one with no entries. Other types never do, so an
// empty string or a null value is kept when empty children are excluded.
bool NodeEmptyContainer(const Node& n) {
    return (n.type == VTYPE_DICTIONARY && (!n.dict || n.dict->items.empty())) ||
           (n.type == VTYPE_LIST && (!n.list || n.list->items.empty()));
}

Node CopyNode(const Node& n, bool exclude_empty) {
    // This copies the scalar fields and, for containers, still shares the source's pointer. The
    // branches below then point the copy at a new container, so the source is never modified.
    Node c = n;
    if (n.type == VTYPE_DICTIONARY) {
        c.dict = new DictImpl();
        c.dict->owned = true;
        if (n.dict) {
            for (const auto& kv : n.dict->items) {
                Node child = CopyNode(kv.second, exclude_empty);
                // The child is tested after it has been copied and pruned, so emptiness moves
                // upwards. For {a: {b: {}}}, b is dropped, which leaves a empty, so a is dropped
                // too and the result is {}. The outermost container is returned even when it ends
                // up empty.
                if (exclude_empty && NodeEmptyContainer(child))
                    continue;
                c.dict->items[kv.first] = std::move(child);
            }
        }
    } else if (n.type == VTYPE_LIST) {
        c.list = new ListImpl();
        c.list->owned = true;
        if (n.list) {
            for (const auto& item : n.list->items) {
                Node child = CopyNode(item, exclude_empty);
                // Dropping an element moves the later ones down: [1, [], 2] becomes [1, 2], so
                // indexes in the copy can differ from those in the source.
                if (exclude_empty && NodeEmptyContainer(child))
                    continue;
                c.list->items.push_back(std::move(child));
            }
        }
    }
    return c;
}

// Deep comparison by content; the owned and readOnly flags play no part. Types must match exactly,
// so the integer 1 and the double 1.0 are unequal even though GetDouble returns 1.0 for both.
bool NodeEqual(const Node& a, const Node& b) {
    if (a.type != b.type)
        return false;
    switch (a.type) {
        case VTYPE_BOOL:
            return a.b == b.b;
        case VTYPE_INT:
            return a.i == b.i;
        case VTYPE_DOUBLE:
            return a.d == b.d;
        case VTYPE_STRING:
            return a.s == b.s;
        case VTYPE_BINARY:
            return a.bin == b.bin;
        case VTYPE_DICTIONARY: {
            if (a.dict->items.size() != b.dict->items.size())
                return false;
            // Both maps are sorted by key and have the same size, so equal dictionaries must agree
            // position by position, and j cannot run past its end before i does.
            auto i = a.dict->items.begin();
            auto j = b.dict->items.begin();
            for (; i != a.dict->items.end(); ++i, ++j) {
                if (i->first != j->first || !NodeEqual(i->second, j->second))
                    return false;
            }
            return true;
        }
        case VTYPE_LIST: {
            if (a.list->items.size() != b.list->items.size())
                return false;
            for (size_t k = 0; k < a.list->items.size(); ++k) {
                if (!NodeEqual(a.list->items[k], b.list->items[k]))
                    return false;
            }
            return true;
        }
        default:
            // Types without a payload, such as VTYPE_NULL, are equal once their types match.
            return true;
    }
}

// Marks the whole tree, since the getters return nested containers directly and an unmarked one
// could still be changed through them. It acts on the shared containers that the node points to,
// so everyone holding them sees the change. A deep copy is the way to get a writable version.
void MarkNodeReadOnly(Node& n) {
    if (n.type == VTYPE_DICTIONARY && n.dict) {
        n.dict->readOnly = true;
        for (auto& kv : n.dict->items)
            MarkNodeReadOnly(kv.second);
    } else if (n.type == VTYPE_LIST && n.list) {
        n.list->readOnly = true;
        for (auto& item : n.list->items)
            MarkNodeReadOnly(item);
    }
}

// Holds a single node by itself, outside any container. Each setter resets the node before filling
// it in, so a string or container from the previous type is released rather than left behind under
// the new type.
class ValueImpl : public CefValue {
public:
    Node node;
    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    bool IsReadOnly() override { return false; }
    bool IsSame(CefRefPtr<CefValue> that) override { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefValue> that) override {
        ValueImpl* o = dynamic_cast<ValueImpl*>(that.get());
        return o && NodeEqual(node, o->node);
    }
    CefRefPtr<CefValue> Copy() override {
        CefRefPtr<ValueImpl> v = new ValueImpl();
        v->node = CopyNode(node, false);
        return v.get();
    }
    cef_value_type_t GetType() override { return node.type; }
    bool GetBool() override { return node.type == VTYPE_BOOL && node.b; }
    int GetInt() override { return node.type == VTYPE_INT ? node.i : 0; }
    double GetDouble() override {
        // Same rule as the containers: an integer is widened, and any other type gives 0.0.
        return node.type == VTYPE_DOUBLE ? node.d : node.type == VTYPE_INT ? node.i : 0.0;
    }
    CefString GetString() override { return node.type == VTYPE_STRING ? node.s : CefString(); }
    CefRefPtr<CefBinaryValue> GetBinary() override {
        return node.type == VTYPE_BINARY ? new BinaryImpl(node.bin) : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetDictionary() override {
        // Returns the held dictionary, not a copy, so edits through the result change this value.
        return node.type == VTYPE_DICTIONARY ? node.dict.get() : nullptr;
    }
    CefRefPtr<CefListValue> GetList() override {
        return node.type == VTYPE_LIST ? node.list.get() : nullptr;
    }
    bool SetNull() override {
        node = Node();
        return true;
    }
    bool SetBool(bool value) override {
        node = Node();
        node.type = VTYPE_BOOL;
        node.b = value;
        return true;
    }
    bool SetInt(int value) override {
        node = Node();
        node.type = VTYPE_INT;
        node.i = value;
        return true;
    }
    bool SetDouble(double value) override {
        node = Node();
        node.type = VTYPE_DOUBLE;
        node.d = value;
        return true;
    }
    bool SetString(const CefString& value) override {
        node = Node();
        node.type = VTYPE_STRING;
        node.s = value;
        return true;
    }
    bool SetBinary(CefRefPtr<CefBinaryValue> value) override {
        if (!value)
            return false;
        node = Node();
        node.type = VTYPE_BINARY;
        node.bin = BinaryBytes(value);
        return true;
    }
    bool SetDictionary(CefRefPtr<CefDictionaryValue> value) override {
        if (!value)
            return false;
        // NodeFromDict finishes its copy before the old node is replaced, so passing in the
        // dictionary this value already holds works: the new node is built from it first.
        node = NodeFromDict(value);
        return true;
    }
    bool SetList(CefRefPtr<CefListValue> value) override {
        if (!value)
            return false;
        node = NodeFromList(value);
        return true;
    }

private:
    IMPLEMENT_REFCOUNTING(ValueImpl);
};

// The result is a deep copy, independent of v. A null reference gives a VTYPE_NULL node, which is
// how WireWriter::Value writes a missing value.
Node NodeFromValue(CefRefPtr<CefValue> v) {
    ValueImpl* impl = dynamic_cast<ValueImpl*>(v.get());
    if (!impl)
        return Node();
    return CopyNode(impl->node, false);
}

// The node is deep-copied into the new value, so changing what GetValue returns does not alter the
// container it came from.
CefRefPtr<CefValue> ValueFromNode(const Node& n) {
    CefRefPtr<ValueImpl> v = new ValueImpl();
    v->node = CopyNode(n, false);
    return v.get();
}

bool ListImpl::IsEqual(CefRefPtr<CefListValue> that) {
    ListImpl* o = dynamic_cast<ListImpl*>(that.get());
    if (!o || o->items.size() != items.size())
        return false;
    for (size_t k = 0; k < items.size(); ++k) {
        if (!NodeEqual(items[k], o->items[k]))
            return false;
    }
    return true;
}
// Wraps this list in a temporary node so that CopyNode can do the work. The node takes a counted
// reference, so the list must already be held by a reference when this is called.
CefRefPtr<CefListValue> ListImpl::Copy() {
    Node n;
    n.type = VTYPE_LIST;
    n.list = this;
    Node c = CopyNode(n, false);
    // CopyNode marks each container it creates as owned. Only the outermost is handed out on its
    // own, so only its flag is cleared.
    c.list->owned = false;
    return c.list.get();
}
CefRefPtr<CefValue> ListImpl::GetValue(size_t index) {
    if (index >= items.size())
        return nullptr;
    return ValueFromNode(items[index]);
}
CefRefPtr<CefDictionaryValue> ListImpl::GetDictionary(size_t index) {
    const Node* n = At(index, VTYPE_DICTIONARY);
    return n ? n->dict.get() : nullptr;
}
bool ListImpl::SetValue(size_t index, CefRefPtr<CefValue> value) {
    if (!value)
        return false;
    return Put(index, NodeFromValue(value));
}
bool ListImpl::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
    if (!value)
        return false;
    return Put(index, NodeFromDict(value));
}
bool ListImpl::SetList(size_t index, CefRefPtr<CefListValue> value) {
    if (!value || value.get() == this) {
        if (!value)
            return false;
    }
    // The copy is complete before Put touches items, so inserting a list into itself stores a
    // snapshot, not a cycle that the recursive walks could never finish. For [1], setting index 1
    // to the list itself gives [1, [1]].
    return Put(index, NodeFromList(value));
}

bool DictImpl::IsEqual(CefRefPtr<CefDictionaryValue> that) {
    DictImpl* o = dynamic_cast<DictImpl*>(that.get());
    if (!o)
        return false;
    // Both dictionaries are wrapped in temporary nodes so that NodeEqual does the size, key and
    // value checks. Nothing is copied; the nodes only share the containers.
    Node a, b;
    a.type = b.type = VTYPE_DICTIONARY;
    a.dict = this;
    b.dict = o;
    return NodeEqual(a, b);
}
CefRefPtr<CefDictionaryValue> DictImpl::Copy(bool exclude_empty_children) {
    Node n;
    n.type = VTYPE_DICTIONARY;
    n.dict = this;
    Node c = CopyNode(n, exclude_empty_children);
    // The outermost copy stands alone, so it is no longer owned; nested containers still are.
    c.dict->owned = false;
    return c.dict.get();
}
CefRefPtr<CefValue> DictImpl::GetValue(const CefString& key) {
    auto it = items.find(key);
    if (it == items.end())
        return nullptr;
    return ValueFromNode(it->second);
}
bool DictImpl::SetValue(const CefString& key, CefRefPtr<CefValue> value) {
    if (!value)
        return false;
    return Put(key, NodeFromValue(value));
}
bool DictImpl::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
    if (!value)
        return false;
    return Put(key, NodeFromDict(value));
}
bool DictImpl::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
    if (!value)
        return false;
    return Put(key, NodeFromList(value));
}

// A name with an argument list. The message keeps no read-only flag of its own: IsReadOnly reports
// that of the list, so marking the list is enough to mark the message.
class ProcessMessageImpl : public CefProcessMessage {
public:
    explicit ProcessMessageImpl(const CefString& name) : name_(name), args_(new ListImpl()) {}
    bool IsValid() override { return true; }
    bool IsReadOnly() override { return args_->readOnly; }
    CefRefPtr<CefProcessMessage> Copy() override {
        CefRefPtr<ProcessMessageImpl> m = new ProcessMessageImpl(name_);
        // The cast relies on ListImpl::Copy always building a ListImpl. The copied arguments are
        // writable even when this message is read-only, as the copy starts with fresh flags.
        m->args_ = static_cast<ListImpl*>(args_->Copy().get());
        return m.get();
    }
    CefString GetName() override { return name_; }
    CefRefPtr<CefListValue> GetArgumentList() override { return args_.get(); }
    // Returns a reference to the pointer itself, which lets WireReader::Message replace the whole
    // list.
    CefRefPtr<ListImpl>& args() { return args_; }

private:
    CefString name_;
    CefRefPtr<ListImpl> args_;
    IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

// Wire tags of nodes.
void WriteNode(WireWriter& w, const Node& n);

}  // namespace

void MarkReadOnly(CefRefPtr<CefProcessMessage> message) {
    ProcessMessageImpl* m = dynamic_cast<ProcessMessageImpl*>(message.get());
    if (!m)
        return;
    Node n;
    n.type = VTYPE_LIST;
    // The node shares the message's own list, so the flags land on the real arguments and not on a
    // copy. A null message or another implementation has already returned above.
    n.list = m->args();
    MarkNodeReadOnly(n);
}

// ---- Wire form -------------------------------------------------------------------------------

void WireWriter::I32(int32_t v) {
    // The shifts are done on the unsigned form so that negative numbers have a defined bit
    // pattern. The low byte goes first on any host: 258 is written as 02 01 00 00.
    uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k)
        out_.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
}
void WireWriter::I64(int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    for (int k = 0; k < 8; ++k)
        out_.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
}
void WireWriter::F64(double v) {
    int64_t bits;
    // The bit pattern is copied unchanged, so the value comes back exactly, with no rounding
    // through text.
    memcpy(&bits, &v, sizeof(bits));
    I64(bits);
}
void WireWriter::Str(const CefString& s) {
    // The length counts 16-bit units, not bytes, and two bytes follow for each unit, low byte
    // first. "AB" becomes 02 00 00 00 41 00 42 00. WireReader::Str doubles the count for the same
    // reason.
    I32(static_cast<int32_t>(s.length()));
    for (char16_t c : s.str()) {
        out_.push_back(static_cast<char>(c & 0xFF));
        out_.push_back(static_cast<char>(c >> 8));
    }
}
void WireWriter::Bytes(const std::string& b) {
    // Here the length is in bytes, unlike in Str.
    I32(static_cast<int32_t>(b.size()));
    out_ += b;
}

namespace {
void WriteNode(WireWriter& w, const Node& n) {
    // The tag is the numeric value of the type, so writer and reader must agree on the enum. The
    // payload layout of each case below must match the same case in ReadNode; changing one means
    // changing both.
    w.U8(static_cast<uint8_t>(n.type));
    switch (n.type) {
        case VTYPE_BOOL:
            w.U8(n.b ? 1 : 0);
            break;
        case VTYPE_INT:
            w.I32(n.i);
            break;
        case VTYPE_DOUBLE:
            w.F64(n.d);
            break;
        case VTYPE_STRING:
            w.Str(n.s);
            break;
        case VTYPE_BINARY:
            w.Bytes(n.bin);
            break;
        case VTYPE_DICTIONARY:
            // The entry count comes first because the reader has no end marker to look for. Each
            // entry is then a key followed by a complete node.
            w.I32(static_cast<int32_t>(n.dict->items.size()));
            for (const auto& kv : n.dict->items) {
                w.Str(kv.first);
                WriteNode(w, kv.second);
            }
            break;
        case VTYPE_LIST:
            w.I32(static_cast<int32_t>(n.list->items.size()));
            for (const auto& item : n.list->items)
                WriteNode(w, item);
            break;
        default:
            break;
    }
}
}  // namespace

void WireWriter::Value(CefRefPtr<CefValue> v) {
    WriteNode(*this, NodeFromValue(v));
}
void WireWriter::List(CefRefPtr<CefListValue> v) {
    // A null list is written as a null node. WireReader::List treats that as an error, whereas
    // WireReader::Dict accepts a null node and returns null without failing.
    WriteNode(*this, v ? NodeFromList(v) : Node());
}
void WireWriter::Dict(CefRefPtr<CefDictionaryValue> v) {
    WriteNode(*this, v ? NodeFromDict(v) : Node());
}
void WireWriter::Message(CefRefPtr<CefProcessMessage> m) {
    // The name goes first and the arguments second, the order in which WireReader::Message reads
    // them.
    Str(m->GetName());
    List(m->GetArgumentList());
}

// Every read goes through this check before it moves pos_, so pos_ stays within the input and the
// subtraction cannot wrap. Failure is permanent: once ok_ is false each later read fails as well,
// so a caller may do several reads and test ok() once at the end.
bool WireReader::Need(size_t n) {
    if (!ok_ || in_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}
uint8_t WireReader::U8() {
    if (!Need(1))
        return 0;
    return static_cast<uint8_t>(in_[pos_++]);
}
uint64_t WireReader::Little(int bytes) {
    if (!Need(static_cast<size_t>(bytes)))
        return 0;
    uint64_t u = 0;
    // The inner cast to uint8_t matters: where char is signed, a byte such as 0xFF would otherwise
    // be sign-extended and set all the higher bits. The bytes 02 01 give 2 | (1 << 8) = 258.
    for (int k = 0; k < bytes; ++k)
        u |= static_cast<uint64_t>(static_cast<uint8_t>(in_[pos_++])) << (8 * k);
    return u;
}
int32_t WireReader::I32() {
    return static_cast<int32_t>(static_cast<uint32_t>(Little(4)));
}
int64_t WireReader::I64() {
    return static_cast<int64_t>(Little(8));
}
double WireReader::F64() {
    int64_t bits = I64();
    double d;
    memcpy(&d, &bits, sizeof(d));
    return d;
}
CefString WireReader::Str() {
    int32_t n = I32();
    // The sign is tested before the conversion to size_t, which would turn a negative length into
    // a huge one. The bytes are confirmed present before the string is resized, so a false length
    // cannot cause a large allocation. If the length itself could not be read, Need fails here
    // too.
    if (n < 0 || !Need(static_cast<size_t>(n) * 2)) {
        ok_ = false;
        return CefString();
    }
    std::u16string s;
    s.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        // Joins two bytes, low one first. Each goes through uint8_t so that a negative char does
        // not spill into the other half.
        s[k] = static_cast<char16_t>(static_cast<uint8_t>(in_[pos_]) |
                                     (static_cast<uint8_t>(in_[pos_ + 1]) << 8));
        pos_ += 2;
    }
    return CefString(std::move(s));
}
std::string WireReader::Bytes() {
    int32_t n = I32();
    // As in Str, a negative length or one beyond the remaining input fails before anything is
    // allocated.
    if (n < 0 || !Need(static_cast<size_t>(n))) {
        ok_ = false;
        return std::string();
    }
    std::string b = in_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return b;
}

namespace {
// Containers nested deeper than this make a received message malformed, as in the engine's own
// message transport; deep enough for a script value nested 64 levels (a dictionary and a list
// per level) inside a message's argument list.
const int kMaxDepth = 200;

bool ReadNode(WireReader& r, Node& n, int depth);

bool ReadNode(WireReader& r, Node& n, int depth) {
    // Bounds the recursion, and so the stack used, for input that nests without end. The limit
    // itself is accepted: depth 200 is read and 201 is refused. Counting starts at the depth the
    // caller passes in.
    if (depth > kMaxDepth)
        return false;
    n = Node();
    // The byte may hold any number; one that matches no case below ends in the default branch and
    // fails the read.
    n.type = static_cast<cef_value_type_t>(r.U8());
    switch (n.type) {
        case VTYPE_NULL:
            break;
        case VTYPE_BOOL:
            n.b = r.U8() != 0;
            break;
        case VTYPE_INT:
            n.i = r.I32();
            break;
        case VTYPE_DOUBLE:
            n.d = r.F64();
            break;
        case VTYPE_STRING:
            n.s = r.Str();
            break;
        case VTYPE_BINARY:
            n.bin = r.Bytes();
            break;
        case VTYPE_DICTIONARY: {
            n.dict = new DictImpl();
            n.dict->owned = true;
            int32_t count = r.I32();
            // Testing r.ok() on each round stops the loop at the end of the input, however large
            // the count claims to be. No space is reserved from the count for the same reason.
            for (int32_t k = 0; r.ok() && k < count; ++k) {
                CefString key = r.Str();
                Node child;
                if (!ReadNode(r, child, depth + 1))
                    return false;
                // If a key appears twice, the later entry replaces the earlier one. A key that
                // failed to read never gets here, because the child read after it fails as well.
                n.dict->items[key] = std::move(child);
            }
            break;
        }
        case VTYPE_LIST: {
            n.list = new ListImpl();
            n.list->owned = true;
            int32_t count = r.I32();
            for (int32_t k = 0; r.ok() && k < count; ++k) {
                Node child;
                if (!ReadNode(r, child, depth + 1))
                    return false;
                n.list->items.push_back(std::move(child));
            }
            break;
        }
        default:
            return false;
    }
    // The scalar cases do not check their reads one by one; a truncated number or string is caught
    // here.
    return r.ok();
}
}  // namespace

// Never returns null: on malformed input, or a node that is not a list, it marks the reader as
// failed and gives an empty list. Callers have to look at ok() to tell that from a list that was
// really empty.
CefRefPtr<CefListValue> WireReader::List(int depth) {
    Node n;
    if (!ReadNode(*this, n, depth) || n.type != VTYPE_LIST) {
        ok_ = false;
        return CefListValue::Create();
    }
    // ReadNode marks each container as owned, but this one is handed out on its own.
    n.list->owned = false;
    return n.list.get();
}

CefRefPtr<CefDictionaryValue> WireReader::Dict(int depth) {
    Node n;
    if (!ReadNode(*this, n, depth)) {
        ok_ = false;
        return nullptr;
    }
    // A well-formed node of another type, such as the null written for a missing dictionary, gives
    // null and leaves ok_ unchanged. Only malformed input sets the reader to failed.
    if (n.type != VTYPE_DICTIONARY)
        return nullptr;
    n.dict->owned = false;
    return n.dict.get();
}

// Returns a message even when reading failed, possibly with an empty name or no arguments, so the
// caller must check ok() before using it.
CefRefPtr<CefProcessMessage> WireReader::Message() {
    CefString name = Str();
    CefRefPtr<ProcessMessageImpl> m = new ProcessMessageImpl(name);
    CefRefPtr<CefListValue> args = List();
    // The cast holds because both outcomes of List(), the parsed list and the empty fallback, are
    // ListImpl objects.
    m->args() = static_cast<ListImpl*>(args.get());
    // This must come after the arguments are put in place; done earlier, it would mark the empty
    // list that is being replaced.
    MarkReadOnly(m.get());
    return m.get();
}

}  // namespace engine_impl

using namespace engine_impl;

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t data_size) {
    // A null pointer is accepted only with size zero, which gives an empty value. With any other
    // size there is nothing to read, so the result is null.
    if (!data && data_size)
        return nullptr;
    return new BinaryImpl(std::string(static_cast<const char*>(data ? data : ""), data_size));
}
CefRefPtr<CefValue> CefValue::Create() {
    // A new value starts as VTYPE_NULL until one of the setters is called.
    return new ValueImpl();
}
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
    return new DictImpl();
}
CefRefPtr<CefListValue> CefListValue::Create() {
    return new ListImpl();
}
CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
    // The message starts with an empty, writable argument list, to be filled through
    // GetArgumentList.
    return new ProcessMessageImpl(name);
}
