// Damaged MD3 and MDR files: every check refuses with its message, and
// seeded damage either loads into data that can be walked safely or is
// refused (the sanitizers watch every read).
#include <functional>
#include <random>

#include "renderer/tr_model_fixture.h"
#include "support/byte_mutation.h"

namespace xorm_test {
namespace {

// Three tests feed corrupted model files to the two loaders through Load, which picks the loader
// from the extension and hands back the warnings text. Two of them patch a good file one table row
// at a time and compare the exact warnings and the resulting kind. The third mutates good files
// from a fixed seed; what is refused is only counted, and what loads is walked vertex by vertex
// and then queried through tr.models. The walkers trust the offsets and counts in the data, so
// they run only after the loader has accepted it.
class ModelDamage : public AssetTest {
 protected:
  // Loads the bytes as name with its own loader into a fresh record; the
  // warnings printed, one after another.
  std::string Load(const std::string &name, const std::string &bytes, modelRecord_t *model) {
    // The loaders read through the filesystem, so the damaged bytes have to be on disk before
    // either is called.
    Write(name, bytes);
    *model = {};
    // The record was just cleared, so its index is set again, to the slot the seeded test later
    // stores the record in.
    model->index = 1;
    // Drops what earlier steps logged, so the text collected below comes from this load alone.
    Printed();
    bool mdr = name.ends_with(".mdr");
    assetHandle_t handle =
        mdr ? R_RegisterMDR(name.c_str(), model) : R_RegisterMD3(name.c_str(), model);
    // The handle and the record must tell the same story: zero goes with MOD_BAD, and a non-zero
    // handle with a usable kind.
    EXPECT_EQ(handle != 0, model->kind != MOD_BAD) << name;
    std::string warnings;
    for (auto &[level, text] : Printed())
      if (level == PRINT_WARNING) warnings += text;
    return warnings;
  }
};

// Two frames, two tags, one surface of four vertices, two triangles and two
// shaders.
ModelFile GoodMd3() {
  // The spec starts out with one frame, so one push_back makes two. The tags are given as one row
  // per frame, and the grid's last argument is its own frame count, which has to match.
  Md3Spec spec;
  spec.frames.push_back(Md3FrameSpec{});
  spec.tags = {{Md3TagSpec{"tag_a"}, Md3TagSpec{"tag_b"}},
               {Md3TagSpec{"tag_a"}, Md3TagSpec{"tag_b"}}};
  spec.surfaces = {Md3Grid("body", 4, 2, 2)};
  spec.surfaces[0].shaders.push_back("models/test/other");
  return WriteMd3(spec);
}

using Patch = std::function<void(ModelFile &)>;

// The offset counts from the start of the file. The values are captured by copy because the patch
// runs long after Set has returned.
Patch Set(int at, int32_t value) {
  return [=](ModelFile &f) { f.SetInt(at, value); };
}
// Here the field is relative to the first surface, whose position is looked up in the file being
// patched when the patch runs.
Patch SetSurface(int field, int32_t value) {
  return [=](ModelFile &f) { f.SetInt(f.surfaceAt[0] + field, value); };
}

// An empty warning means the row must load as MOD_MESH; any text means it must end as MOD_BAD with
// exactly that text.
TEST_F(ModelDamage, EachMd3CheckRefusesWithItsMessage) {
  const ModelFile good = GoodMd3();
  const int size = (int)good.bytes.size();
  const int surface = good.surfaceAt[0];
  const std::string header = "R_LoadMD3: models/d.md3 has corrupted header\n";
  const std::string surf = "R_LoadMD3: models/d.md3 has corrupted surface header\n";
  // Most rows miss a limit narrowly. A frame offset of -56 is still a multiple of 4, so only its
  // sign is wrong, while 110 is positive but unaligned. Texture coordinates starting 8 bytes
  // before the end leave room for one of four vertices; positions 40 bytes before it hold one
  // frame of 4 x 8 bytes but not two. The index rows skip the 108-byte surface header and two
  // 68-byte shaders, then hit the second and third index of the first triangle; 4 is refused
  // because the vertices are 0 to 3.
  const struct {
    const char *label;
    Patch patch;
    std::string warning;
  } cases[] = {
      {"good", [](ModelFile &) {}, ""},
      {"107 bytes", [](ModelFile &f) { f.bytes.resize(107); },
       "R_RegisterMD3: truncated header for models/d.md3\n"},
      {"identifier", [](ModelFile &f) { f.bytes[3] = '4'; },
       "R_RegisterMD3: unknown fileid for models/d.md3\n"},
      {"version", Set(md3::kVersion, 14),
       "R_LoadMD3: models/d.md3 has wrong version (14 should be 15)\n"},
      {"end past the file", Set(md3::kOfsEnd, size + 1), header},
      {"end inside the header", Set(md3::kOfsEnd, 100), header},
      {"no frames", Set(md3::kNumFrames, 0), "R_LoadMD3: models/d.md3 has no frames\n"},
      {"tags past the end", Set(md3::kOfsTags, size + 4), header},
      {"frames before the file", Set(md3::kOfsFrames, -56), header},
      {"frames unaligned", Set(md3::kOfsFrames, 110), header},
      {"too many tags", Set(md3::kNumTags, 0x100001), header},
      {"negative skin count", Set(md3::kNumSkins, -1), header},
      {"frames past the end", Set(md3::kNumFrames, 40), header},
      {"frames times tags past 32 bits",
       [](ModelFile &f) {
         // Each count is one below the 0x100001 that other rows refuse, but the product is 2 to
         // the 40th, whose low 32 bits are zero: computed in 32 bits it would seem to fit.
         f.SetInt(md3::kNumFrames, 0x100000);
         f.SetInt(md3::kNumTags, 0x100000);
       },
       header},
      {"a second surface past the end", Set(md3::kNumSurfaces, 2), surf},
      {"surface end 0", SetSurface(md3::kSurfOfsEnd, 0), surf},
      {"surface end past the file", SetSurface(md3::kSurfOfsEnd, size - surface + 4), surf},
      {"triangles before the surface", SetSurface(md3::kSurfOfsTriangles, -12), surf},
      {"triangles past the end", SetSurface(md3::kSurfNumTriangles, 1000), surf},
      {"too many shaders", SetSurface(md3::kSurfNumShaders, 0x100001), surf},
      {"texture coordinates past the end", SetSurface(md3::kSurfOfsSt, size - surface - 8), surf},
      {"vertices for one frame only", SetSurface(md3::kSurfOfsXyz, size - surface - 40), surf},
      {"fewer surface frames than the model's", SetSurface(md3::kSurfNumFrames, 1), surf},
      {"a vertex index at the vertex count", Set(surface + 108 + 2 * 68 + 4, 4), surf},
      {"a negative vertex index", Set(surface + 108 + 2 * 68 + 8, -1), surf},
  };
  for (const auto &c : cases) {
    // A fresh copy per row keeps one row's damage out of the next.
    ModelFile f = good;
    c.patch(f);
    modelRecord_t model;
    EXPECT_EQ(Load("models/d.md3", f.bytes, &model), c.warning) << c.label;
    EXPECT_EQ(model.kind, c.warning.empty() ? MOD_MESH : MOD_BAD) << c.label;
  }
}

// As for MD3, but a refusal normally prints two lines: the loader's reason, if it gives one, and
// then the registration's own.
TEST_F(ModelDamage, EachMdrCheckRefusesWithItsMessage) {
  const ModelFile good = WriteMdr(MdrBar(false));
  const ModelFile packed = WriteMdr(MdrBar(true));
  const int size = (int)good.bytes.size();
  const int surface = good.surfaceAt[0];
  // The first vertex follows the 168-byte surface header. Within it the weight count lies at byte
  // 20 and the first weight's bone index at byte 24, which the weight rows overwrite.
  const int vertices = surface + 168;
  // A tag record takes 36 bytes and begins with its bone index, so tags + 36 is the second tag's
  // bone and tags alone the first's.
  const int tags = good.Int(mdr::kOfsTags);
  const std::string broken = "R_LoadMDR: models/d.mdr has broken structure.\n";
  // Compressed rows patch the packed file, where a negative frame offset marks packed frames; that
  // is why its row outside the file negates the value. The triangle row overwrites the third index
  // of the first triangle, 8 bytes in, with the vertex count 3.
  const struct {
    const char *label;
    bool compressed;
    Patch patch;
    std::string warning;  // before "couldn't load"
  } cases[] = {
      {"good", false, [](ModelFile &) {}, ""},
      {"good compressed", true, [](ModelFile &) {}, ""},
      {"identifier", false, [](ModelFile &f) { f.bytes[3] = '6'; }, ""},
      {"version", false, Set(mdr::kVersion, 3),
       "R_LoadMDR: models/d.mdr has wrong version (3 should be 2)\n"},
      {"end past the file", false, Set(mdr::kOfsEnd, size + 1),
       "R_LoadMDR: Header of models/d.mdr is broken. Wrong filesize declared!\n"},
      {"a header cut short", false, [](ModelFile &f) { f.bytes.resize(60); },
       "R_LoadMDR: Header of models/d.mdr is broken. Wrong filesize declared!\n"},
      {"negative bones", false, Set(mdr::kNumBones, -1), broken},
      {"129 bones", false, Set(mdr::kNumBones, 129), broken},
      {"no frames", false, Set(mdr::kNumFrames, 0), "R_LoadMDR: models/d.mdr has no frames\n"},
      {"frames past the size", false, Set(mdr::kNumFrames, 1000), broken},
      {"compressed frames past the size", true, Set(mdr::kNumFrames, 0x1000000), broken},
      {"frames outside the file", false, Set(mdr::kOfsFrames, size - 8), broken},
      {"compressed frames outside the file", true, Set(mdr::kOfsFrames, -(size - 8)), broken},
      {"negative levels", false, Set(mdr::kNumLODs, -1), broken},
      {"levels past the size", false, Set(mdr::kNumLODs, 50), broken},
      {"1000 vertices", false, Set(surface + mdr::kSurfNumVerts, 1000),
       "R_LoadMDR: models/d.mdr has more than 999 verts on bar (1000).\n"},
      {"2000 triangles", false, Set(surface + mdr::kSurfNumTriangles, 2000),
       "R_LoadMDR: models/d.mdr has more than 1999 triangles on bar (2000).\n"},
      {"negative triangles", false, Set(surface + mdr::kSurfNumTriangles, -1), broken},
      {"vertices outside the file", false, Set(surface + mdr::kSurfOfsVerts, size), broken},
      {"negative weights", false, Set(vertices + 20, -1), broken},
      {"a weight on a bone past the count", false, Set(vertices + 24, 2), broken},
      {"a triangle index at the vertex count", false,
       Set(surface + good.Int(surface + mdr::kSurfOfsTriangles) + 8, 3), broken},
      {"negative tags", false, Set(mdr::kNumTags, -1), broken},
      {"tags past the size", false, Set(mdr::kNumTags, 100), broken},
      {"a tag on a bone past the count", false, Set(tags + 36, 2), broken},
      {"a negative tag bone", false, Set(tags, -1), broken},
  };
  for (const auto &c : cases) {
    ModelFile f = c.compressed ? packed : good;
    c.patch(f);
    modelRecord_t model;
    std::string expected = c.warning;
    // The label decides, not the warning: the identifier row has no reason of its own and is still
    // refused with this line. rfind from position 0 is a prefix test, so both good rows are left
    // out.
    if (std::string(c.label).rfind("good", 0) != 0)
      expected += "R_RegisterMDR: couldn't load models/d.mdr\n";
    EXPECT_EQ(Load("models/d.mdr", f.bytes, &model), expected) << c.label;
    EXPECT_EQ(model.kind, expected.empty() ? MOD_MDR : MOD_BAD) << c.label;
  }
  // Files too short to hold an identifier are refused in silence.
  modelRecord_t model;
  EXPECT_EQ(Load("models/d.mdr", "RDM", &model), "");
  EXPECT_EQ(model.kind, MOD_BAD);
}

// Reads every vertex of every frame that a triangle names, as drawing
// would; the sum keeps the reads from being optimised away.
float WalkMd3(const md3Header_t *md3) {
  float sum = 0;
  // Surfaces are found from the header, but the arrays inside a surface count from that surface's
  // own start.
  const auto *s = (const md3Surface_t *)((const byte *)md3 + md3->ofsSurfaces);
  for (int i = 0; i < md3->numSurfaces; i++) {
    const auto *tri = (const md3Triangle_t *)((const byte *)s + s->ofsTriangles);
    const auto *xyz = (const md3XyzNormal_t *)((const byte *)s + s->ofsXyzNormals);
    const auto *st = (const md3St_t *)((const byte *)s + s->ofsSt);
    // Positions are stored frame after frame: with 4 vertices, index 2 of frame 1 is entry 6.
    // Texture coordinates exist once and are shared by the frames, so they take the bare index.
    for (int t = 0; t < s->numTriangles; t++)
      for (int index : tri[t].indexes)
        for (int f = 0; f < md3->numFrames; f++)
          sum += xyz[f * s->numVerts + index].xyz[0] + st[index].st[0];
    // The step to the next surface is the surface's own end offset; an end of 0 would read the
    // same surface again.
    s = (const md3Surface_t *)((const byte *)s + s->ofsEnd);
  }
  return sum;
}

// Skins every vertex of every level in every frame, as drawing would.
float WalkMdr(const mdrHeader_t *mdr) {
  float sum = 0;
  const auto *lod = (const mdrLOD_t *)((const byte *)mdr + mdr->ofsLODs);
  for (int l = 0; l < mdr->numLODs; l++) {
    const auto *surf = (const mdrSurface_t *)((const byte *)lod + lod->ofsSurfaces);
    for (int i = 0; i < lod->numSurfaces; i++) {
      // Goes back to the header through the surface's own offset instead of using mdr, so that
      // this offset is exercised too.
      const auto *header = (const mdrHeader_t *)((const byte *)surf + surf->ofsHeader);
      const auto *v = (const mdrVertex_t *)((const byte *)surf + surf->ofsVerts);
      for (int j = 0; j < surf->numVerts; j++) {
        for (int w = 0; w < v->numWeights; w++)
          for (int f = 0; f < header->numFrames; f++)
            sum += MdrFrame(header, f)->bones[v->weights[w].boneIndex].matrix[0][3];
        // Vertices vary in size with their number of weights, so the next one starts right behind
        // the last weight and the array can't be indexed.
        v = (const mdrVertex_t *)&v->weights[v->numWeights];
      }
      const auto *tri = (const mdrTriangle_t *)((const byte *)surf + surf->ofsTriangles);
      for (int t = 0; t < surf->numTriangles; t++)
        for (int index : tri[t].indexes) sum += index < surf->numVerts ? 0 : 1e9f;
      surf = (const mdrSurface_t *)((const byte *)surf + surf->ofsEnd);
    }
    lod = (const mdrLOD_t *)((const byte *)lod + lod->ofsEnd);
  }
  return sum;
}

// The fixed seed repeats the run. Which damage is harmless isn't predicted, only that both
// outcomes occur and that neither leaves a file buffer behind.
TEST_F(ModelDamage, SeededDamageLoadsSafelyOrIsRefused) {
  std::mt19937 rng(20261228);
  // Small counts, the header sizes and limits used in the tables above, and the extremes of signed
  // and unsigned 32 bits.
  const std::vector<uint32_t> values = {0,          1,          2,          3,          4,
                                        104,        108,        168,        999,        1000,
                                        0x7fffffff, 0x80000000, 0xffffffff, 0xfffffff8, 0x100001};
  Md3Spec md3 = Md3Spec{};
  md3.frames.push_back(Md3FrameSpec{});
  md3.tags = {{Md3TagSpec{"tag_a"}}, {Md3TagSpec{"tag_a"}}};
  md3.surfaces = {Md3Grid("head_1", 5, 4, 2), Md3Grid("body", 3, 1, 2)};
  MdrSpec bar = MdrBar(false);
  // A second level makes the walk depend on the first level's end offset.
  bar.levels.push_back(bar.levels[0]);
  MdrSpec packedBar = bar;
  packedBar.compressed = true;
  const std::string goods[] = {WriteMd3(md3).bytes, WriteMdr(bar).bytes, WriteMdr(packedBar).bytes};
  int loaded = 0, refused = 0;
  for (int round = 0; round < 900; round++) {
    // Three files take turns, 300 rounds each. The extra header hit falls on odd rounds, so each
    // file meets both kinds: file 0 without it in round 0 and with it in round 3.
    const int which = round % 3;
    std::string damaged = MutateBytes(goods[which], rng, values, 4);
    // The headers are the damage's first aim.
    if (round % 2 && damaged.size() > 120) damaged[rng() % 120] = (char)rng();
    modelRecord_t model;
    Load(which ? "models/m.mdr" : "models/m.md3", damaged, &model);
    ASSERT_EQ(FS_OpenLoadCount(), 0) << "round " << round;
    if (model.kind == MOD_BAD) {
      refused++;
      continue;
    }
    loaded++;
    // MD3 data hangs on levels[0] and MDR data on modelData. The volatile result obliges the
    // compiler to carry out the walk.
    volatile float sum = which ? WalkMdr((const mdrHeader_t *)model.modelData)
                               : WalkMd3((const md3Header_t *)model.levels[0]);
    (void)sum;
    // The queries read the loaded data too.
    tr.models[1] = &model;
    // Two models make handle 1 valid for the queries. The count returns to 1 before the local
    // record goes out of scope.
    tr.numModels = 2;
    orientation_t tag;
    // The frames drawn are -1 to 2 and 0 to 3, so numbers outside the two-frame MD3 turn up on
    // both sides.
    RE_InterpolateTag(&tag, 1, (int)(rng() % 4) - 1, (int)(rng() % 4), 0.5f, "tag_a");
    // The good MD3 has no tag of this name, so the search that finds nothing runs as well.
    RE_InterpolateTag(&tag, 1, 0, 1, 0.5f, "tag_tip");
    vec3_t mins, maxs;
    RE_ModelExtents(1, mins, maxs);
    tr.numModels = 1;
  }
  // If one of the outcomes never came up, the loop would have tested only half of its claim.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace xorm_test
