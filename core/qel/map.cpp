/*
 * Walks and rebalances the red-black tree under qel::map by rewiring links and colours alone,
 * without seeing keys or values. The header closes the tree: it is the root's parent, and its own
 * links lead to the root, the first node and the last node. Insertion and erasure reach the root
 * through a reference to the header's link, so a rotation at the top updates the header directly.
 * Both leave the root of a non-empty tree black, which _qzMapIsHeader needs to tell it from the
 * red header.
 */
#include "core/qel/map.h"

namespace qel {

namespace {

// Lifts x's right child y, which must exist, into x's place. The left subtree of y sorts between
// the two and so becomes x's right. The root is tested first because its parent is the header,
// whose left link means the first node and not a child.
void RotateLeft(_qzMapNodeBase* x, _qzMapNodeBase*& root) {
    _qzMapNodeBase* y = x->right;
    x->right = y->left;
    if (y->left != nullptr) {
        y->left->parent = x;
    }
    y->parent = x->parent;
    if (x == root) {
        root = y;
    } else if (x == x->parent->left) {
        x->parent->left = y;
    } else {
        x->parent->right = y;
    }
    y->left = x;
    x->parent = y;
}

// Mirror of RotateLeft: the left child rises, so x must have one.
void RotateRight(_qzMapNodeBase* x, _qzMapNodeBase*& root) {
    _qzMapNodeBase* y = x->left;
    x->left = y->right;
    if (y->right != nullptr) {
        y->right->parent = x;
    }
    y->parent = x->parent;
    if (x == root) {
        root = y;
    } else if (x == x->parent->right) {
        x->parent->right = y;
    } else {
        x->parent->left = y;
    }
    y->right = x;
    x->parent = y;
}

_qzMapNodeBase* Minimum(_qzMapNodeBase* x) {
    while (x->left != nullptr) {
        x = x->left;
    }
    return x;
}

_qzMapNodeBase* Maximum(_qzMapNodeBase* x) {
    while (x->right != nullptr) {
        x = x->right;
    }
    return x;
}

// A missing child counts as black, so the erase loop can test children without a null check of its
// own.
bool IsBlack(const _qzMapNodeBase* x) {
    return x == nullptr || x->colour == kMapBlack;
}

}  // namespace

bool _qzMapIsHeader(const _qzMapNodeBase* node) {
    // The root is its parent's parent too, but the root is black. An empty tree's header has
    // no root.
    return node->colour == kMapRed && (node->parent == nullptr || node->parent->parent == node);
}

// The successor is the first node of the right subtree or, without one, the nearest ancestor that
// has x in its left subtree.
_qzMapNodeBase* _qzMapIncrement(_qzMapNodeBase* x) {
    if (_qzMapIsHeader(x)) {
        // Past the end stays at the end.
        return x;
    }
    if (x->right != nullptr) {
        return Minimum(x->right);
    }
    _qzMapNodeBase* y = x->parent;
    while (x == y->right) {
        x = y;
        y = y->parent;
    }
    // When the climb passed the root into the header, x is the header already.
    return x->right != y ? y : x;
}

_qzMapNodeBase* _qzMapDecrement(_qzMapNodeBase* x) {
    if (_qzMapIsHeader(x)) {
        // Stepping back from the end gives the last node, or the header again in an empty tree.
        return x->right;
    }
    if (x->left != nullptr) {
        return Maximum(x->left);
    }
    _qzMapNodeBase* y = x->parent;
    // Stepping back from the first node ends at the header. Without the header test, a root that
    // is also the first node would match the header's left link and the climb would run on.
    while (!_qzMapIsHeader(y) && x == y->left) {
        x = y;
        y = y->parent;
    }
    return y;
}

void _qzMapInsertAndRebalance(_qzMapNodeBase* x, _qzMapNodeBase* parent, _qzMapNodeBase** link,
                              _qzMapNodeBase* header) {
    x->parent = parent;
    x->left = nullptr;
    x->right = nullptr;
    x->colour = kMapRed;
    // In an empty tree the new node is root, first and last at once, and link is not used.
    if (parent == header) {
        header->parent = x;
        header->left = x;
        header->right = x;
    } else {
        *link = x;
        if (link == &parent->left && parent == header->left) {
            header->left = x;
        } else if (link == &parent->right && parent == header->right) {
            header->right = x;
        }
    }

    _qzMapNodeBase*& root = header->parent;
    // Only a red node under a red parent needs repair. The root is black, so a red parent is not
    // the root and xpp is a real node.
    while (x != root && x->parent->colour == kMapRed) {
        _qzMapNodeBase* xp = x->parent;
        _qzMapNodeBase* xpp = xp->parent;
        if (xp == xpp->left) {
            _qzMapNodeBase* uncle = xpp->right;
            if (uncle != nullptr && uncle->colour == kMapRed) {
                xp->colour = kMapBlack;
                uncle->colour = kMapBlack;
                xpp->colour = kMapRed;
                // Recolouring keeps the black count of the paths but may leave xpp red under a red
                // parent, so the check goes on from there.
                x = xpp;
            } else {
                // An inner child is turned into an outer one first. Inserting 3, 1, 2 gets here
                // with x = 2; after both rotations black 2 holds red 1 and red 3.
                if (x == xp->right) {
                    x = xp;
                    RotateLeft(x, root);
                    xp = x->parent;
                }
                xp->colour = kMapBlack;
                xpp->colour = kMapRed;
                RotateRight(xpp, root);
            }
        } else {
            // Mirror case. Inserting 1, 2, 3 rotates at 1 and makes 2 the black root.
            _qzMapNodeBase* uncle = xpp->left;
            if (uncle != nullptr && uncle->colour == kMapRed) {
                xp->colour = kMapBlack;
                uncle->colour = kMapBlack;
                xpp->colour = kMapRed;
                x = xpp;
            } else {
                if (x == xp->left) {
                    x = xp;
                    RotateRight(x, root);
                    xp = x->parent;
                }
                xp->colour = kMapBlack;
                xpp->colour = kMapRed;
                RotateLeft(xpp, root);
            }
        }
    }
    // Recolouring can leave the root red; making it black adds one to every path alike.
    root->colour = kMapBlack;
}

void _qzMapRebalanceForErase(_qzMapNodeBase* z, _qzMapNodeBase* header) {
    _qzMapNodeBase*& root = header->parent;
    _qzMapNodeBase*& leftmost = header->left;
    _qzMapNodeBase*& rightmost = header->right;
    _qzMapNodeBase* y = z;
    _qzMapNodeBase* x = nullptr;
    // x, the node that fills the gap, can be null, so its parent has to be tracked separately.
    _qzMapNodeBase* xParent = nullptr;

    if (y->left == nullptr) {
        x = y->right;
    } else if (y->right == nullptr) {
        x = y->left;
    } else {
        // The successor has no left child, so its right child alone can fill the place it leaves.
        y = Minimum(y->right);
        x = y->right;
    }

    if (y != z) {
        // Two children: the successor y takes z's place and colour.
        z->left->parent = y;
        y->left = z->left;
        if (y != z->right) {
            xParent = y->parent;
            if (x != nullptr) {
                x->parent = y->parent;
            }
            y->parent->left = x;
            y->right = z->right;
            z->right->parent = y;
        } else {
            xParent = y;
        }
        if (root == z) {
            root = y;
        } else if (z->parent->left == z) {
            z->parent->left = y;
        } else {
            z->parent->right = y;
        }
        y->parent = z->parent;
        const uint8_t c = y->colour;
        y->colour = z->colour;
        z->colour = c;
        y = z;  // the colour removed from the tree is now z's
    } else {
        xParent = y->parent;
        if (x != nullptr) {
            x->parent = y->parent;
        }
        if (root == z) {
            root = x;
        } else if (z->parent->left == z) {
            z->parent->left = x;
        } else {
            z->parent->right = x;
        }
        if (leftmost == z) {
            // Erasing the only node yields its parent, the header, which is the first link of an
            // empty tree.
            leftmost = z->right == nullptr ? z->parent : Minimum(x);
        }
        if (rightmost == z) {
            rightmost = z->left == nullptr ? z->parent : Maximum(x);
        }
    }

    // Taking out a red node leaves the black count of every path as it was.
    if (y->colour == kMapRed) {
        return;
    }
    // Paths through x are one black node short here. The sibling w cannot be null, since its side
    // must hold at least one black node more than x's side.
    while (x != root && IsBlack(x)) {
        if (x == xParent->left) {
            _qzMapNodeBase* w = xParent->right;
            // After this rotation the sibling is black, as the cases below expect.
            if (w->colour == kMapRed) {
                w->colour = kMapBlack;
                xParent->colour = kMapRed;
                RotateLeft(xParent, root);
                w = xParent->right;
            }
            if (IsBlack(w->left) && IsBlack(w->right)) {
                // Now the sibling's side is short as well, and the shortage moves up to the
                // parent. A red parent ends the loop and is blackened at the end.
                w->colour = kMapRed;
                x = xParent;
                xParent = xParent->parent;
            } else {
                // The last rotation needs a red outer child, so a red inner one is rotated outward
                // first.
                if (IsBlack(w->right)) {
                    w->left->colour = kMapBlack;
                    w->colour = kMapRed;
                    RotateRight(w, root);
                    w = xParent->right;
                }
                w->colour = xParent->colour;
                xParent->colour = kMapBlack;
                if (w->right != nullptr) {
                    w->right->colour = kMapBlack;
                }
                RotateLeft(xParent, root);
                break;
            }
        } else {
            _qzMapNodeBase* w = xParent->left;
            if (w->colour == kMapRed) {
                w->colour = kMapBlack;
                xParent->colour = kMapRed;
                RotateRight(xParent, root);
                w = xParent->left;
            }
            if (IsBlack(w->right) && IsBlack(w->left)) {
                w->colour = kMapRed;
                x = xParent;
                xParent = xParent->parent;
            } else {
                if (IsBlack(w->left)) {
                    w->right->colour = kMapBlack;
                    w->colour = kMapRed;
                    RotateLeft(w, root);
                    w = xParent->left;
                }
                w->colour = xParent->colour;
                xParent->colour = kMapBlack;
                if (w->left != nullptr) {
                    w->left->colour = kMapBlack;
                }
                RotateRight(xParent, root);
                break;
            }
        }
    }
    if (x != nullptr) {
        // Blackening a red x supplies the missing black node.
        x->colour = kMapBlack;
    }
}

}  // namespace qel
