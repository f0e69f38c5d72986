// kw:fragment
// GroupMean (jpeg_planes.cpp) of a register of groups, at one register width: included once per
// width with KW_GROUPS_V (the register type), KW_GROUPS_OP (the intrinsic prefix), KW_GROUPS_FN
// (the function attributes) and KW_GROUPS_LOAD (a load of as many bytes as the register has words).

KW_GROUPS_FN KW_GROUPS_V Words(const uint8_t* at) { return KW_GROUPS_OP(cvtepu8_epi16)(KW_GROUPS_LOAD(at)); }
KW_GROUPS_FN KW_GROUPS_V Add(KW_GROUPS_V a, KW_GROUPS_V b) { return KW_GROUPS_OP(add_epi16)(a, b); }
KW_GROUPS_FN KW_GROUPS_V Times3(KW_GROUPS_V v) { return Add(Add(v, v), v); }
// Both pixels of the groups of one pixel row from the column sums of the groups and of their left
// and right neighbours.
KW_GROUPS_FN KW_GROUPS_V PixelPairs(KW_GROUPS_V sum, KW_GROUPS_V left, KW_GROUPS_V right) {
    const KW_GROUPS_V s3 = Times3(sum);
    return Add(KW_GROUPS_OP(srli_epi16)(Add(Add(s3, left), KW_GROUPS_OP(set1_epi16)(8)), 4),
               KW_GROUPS_OP(srli_epi16)(Add(Add(s3, right), KW_GROUPS_OP(set1_epi16)(7)), 4));
}
// GroupMean of the groups from k on as words; the groups k - 1 and the one after the last must
// lie in the row. rows[0], rows[1] and rows[2] are the chroma rows above, at and below.
KW_GROUPS_FN KW_GROUPS_V GroupMeans(const uint8_t* const* rows, int k) {
    const KW_GROUPS_V n = Times3(Words(rows[1] + k)), nl = Times3(Words(rows[1] + k - 1)), nr = Times3(Words(rows[1] + k + 1));
    const KW_GROUPS_V upper =
        PixelPairs(Add(n, Words(rows[0] + k)), Add(nl, Words(rows[0] + k - 1)), Add(nr, Words(rows[0] + k + 1)));
    const KW_GROUPS_V lower =
        PixelPairs(Add(n, Words(rows[2] + k)), Add(nl, Words(rows[2] + k - 1)), Add(nr, Words(rows[2] + k + 1)));
    return KW_GROUPS_OP(srli_epi16)(Add(Add(upper, lower), KW_GROUPS_OP(set1_epi16)(2)), 2);
}

#undef KW_GROUPS_V
#undef KW_GROUPS_OP
#undef KW_GROUPS_FN
#undef KW_GROUPS_LOAD
