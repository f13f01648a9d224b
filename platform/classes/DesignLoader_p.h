#pragma once
// Inside the library only: the hook through which registering a root resolves the
// references that design files made to it before it existed.

class TComponent;

void ResolvePendingReferences(TComponent* root);
