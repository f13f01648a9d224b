#pragma once
// The remote data module of the final-settlement parameters module: the providers its
// client datasets name, over the framework's base module.
#include "RemoteDataModule.h"

class TBNmLqmreDmr : public TBaseRemoteDataModule {
public:
    explicit TBNmLqmreDmr(const TServerLogin& login);
};
