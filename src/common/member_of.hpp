#pragma once
// The record type and the field type of a pointer to a data member, for tables of fields declared as
// `&Record::field`.
namespace wavelark {

template <class M>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
  using record = R;
  using type = T;
};

}  // namespace wavelark
