// The shader script parser: what each keyword leaves in the record and its
// stages, the warnings of bad arguments, the conditions of extended
// definitions, and damaged definitions.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/byte_mutation.h"
#include "tr_shader_fixture.h"

namespace xorm_test {
namespace {

using ShaderParse = ShaderTest;

// These three accessors return references into the global scratch, so they show what the latest
// Parse left. The next Parse clears it first, so a result has to be checked, or copied, before
// parsing again.
const shaderRecord_t &Sh() { return scratch.shader; }
const shaderStage_t &St(int i) { return scratch.stages[i]; }
// Looks at bundle 0 only, the one that the stage keywords in these tests fill. The index is not
// checked, which is why tests assert numTexMods before reading several modifiers.
const tcMod_t &Mod(int stage, int i) { return scratch.stages[stage].bundle[0].texMods[i]; }

// One row of the tables below. The loop parses the body, compares the result and the joined
// warnings, then runs the check, also for rows whose definition is expected to fail.
struct ParseCase {
  const char *what;
  std::string body;
  int extended;
  int result;
  const char *warning;  // printed at warning level ("" for none), the whole text
  // Must hold something callable, because calling an empty std::function throws. Rows with nothing
  // more to verify pass an empty lambda.
  std::function<void()> check;
};

// A macro and not a constant, so that it joins the neighbouring string literals at compile time.
// Rows about general keywords add it because a definition holding nothing drawable fails, as the
// empty braces row shows.
#define STAGE_A "{ map img/a } "

TEST_F(ShaderParse, KeywordsFillTheRecordAndTheirFaultsWarn) {
  StartShaders();
  // Asked for with the same flags the fixture used to register it. The screenMap row captures this
  // pointer and expects the stage to hold that very image, not a second copy.
  image_t *a = R_FindImageFile("img/a", IMGFLAG_MIPMAP | IMGFLAG_PICMIP);
  const ParseCase cases[] = {
      {"surfaceParm rows add their flags; unknown names are ignored",
       "{ surfaceparm water\n surfaceparm NODLIGHT\n surfaceparm bogus\n " STAGE_A " }", 0, 1, "",
       [] {
         // Two known names add up across two flag fields. NODLIGHT is written in upper case to
         // show that names match whatever their case, and the unknown name neither adds a bit nor
         // warns.
         EXPECT_EQ(Sh().contentFlags, 0x20);
         EXPECT_EQ(Sh().surfaceFlags, 0x20000);
         EXPECT_EQ(Sh().explicitlyDefined, 1);
       }},
      {"sort names", "{ sort seeThrough\n " STAGE_A " }", 0, 1, "",
       [] { EXPECT_EQ(Sh().sort, (float)SORT_SEE_THROUGH); }},
      {"sort numbers", "{ sort 7.5\n " STAGE_A " }", 0, 1, "", [] { EXPECT_EQ(Sh().sort, 7.5f); }},
      {"sort alone", "{ sort 6\n sort\n " STAGE_A " }", 0, 1,
       "WARNING: missing sort parameter in shader 'test'\n", [] { EXPECT_EQ(Sh().sort, 6.0f); }},
      {"fogParms, the rest of the line ignored",
       "{ fogparms ( 0.5 0.25 1 ) 300 more\n surfaceparm fog\n }", 0, 1, "",
       [] {
         // The first three numbers are the colour and the one after the bracket is the depth. This
         // body has no stage at all and still succeeds, unlike the empty braces further down.
         EXPECT_EQ(Sh().fogParms.color[0], 0.5f);
         EXPECT_EQ(Sh().fogParms.color[1], 0.25f);
         EXPECT_EQ(Sh().fogParms.color[2], 1.0f);
         EXPECT_EQ(Sh().fogParms.depthForOpaque, 300.0f);
       }},
      {"fogParms without depth", "{ fogparms ( 1 1 1 )\n surfaceparm fog\n }", 0, 1,
       "WARNING: missing parm for 'fogParms' keyword in shader 'test'\n", [] {}},
      {"fogParms with a short vector fails", "{ fogparms ( 1 1 \n surfaceparm fog\n }", 0, 0,
       "WARNING: missing vector element in shader 'test'\n", [] {}},
      {"skyparms with dashes: a sky, cloud height 0 becomes 512", "{ skyparms - 0 -\n }", 0, 1, "",
       [] {
         // A dash leaves the box pointers null instead of naming images, and the height of 0 is
         // replaced with 512. The sky alone is enough for the definition to succeed without a
         // stage.
         EXPECT_EQ(Sh().isSky, 1);
         EXPECT_EQ(Sh().sky.cloudHeight, 512.0f);
         EXPECT_EQ(Sh().sky.outerbox[0], nullptr);
       }},
      {"skyparms boxes: missing sides are the default image", "{ skyparms env/x 128 env/y\n }", 0,
       1, "",
       [] {
         // The fixture holds no env/x or env/y files, so the six sides of both boxes fall back to
         // the default image. They are not null, and nothing is printed at warning level.
         EXPECT_EQ(Sh().sky.cloudHeight, 128.0f);
         for (int i = 0; i < 6; i++) {
           EXPECT_EQ(Sh().sky.outerbox[i], tr.defaultImage);
           EXPECT_EQ(Sh().sky.innerbox[i], tr.defaultImage);
         }
       }},
      {"skyparms cut short is no sky", "{ skyparms env/x\n }", 0, 0,
       "WARNING: 'skyParms' missing parameter in shader 'test'\n",
       [] { EXPECT_EQ(Sh().isSky, 0); }},
      {"deforms: wave with div 0, bulge, text with a bad digit",
       "{ deformVertexes wave 0 sin 1 2 3 4\n deformVertexes bulge 1 2 3\n deformVertexes "
       "textx\n " STAGE_A " }",
       0, 1, "WARNING: illegal div value of 0 in deformVertexes command for shader 'test'\n",
       [] {
         // Asserted, not expected, because the lines below index the deforms. The wave with the
         // bad div is counted too: it is repaired, not dropped.
         ASSERT_EQ(Sh().numDeforms, 3);
         const vertexDeform_t &w = Sh().deforms[0];
         EXPECT_EQ(w.kind, DEFORM_WAVE);
         // The spread is one over the div: a div of 4 gives 0.25 in a later row. Zero has no
         // inverse, so it warns and leaves 100.
         EXPECT_EQ(w.spread, 100.0f);
         EXPECT_EQ(w.wave.func, WF_SIN);
         // After the function name come base, amplitude, phase and frequency, so "sin 1 2 3 4"
         // puts 1 in base and 4 in frequency.
         EXPECT_EQ(w.wave.base, 1.0f);
         EXPECT_EQ(w.wave.frequency, 4.0f);
         EXPECT_EQ(Sh().deforms[1].kind, DEFORM_BULGE);
         EXPECT_EQ(Sh().deforms[1].bulgeSpeed, 3.0f);
         // The character after "text" selects the kind. The x in "textx" is no digit, and it ends
         // as the first text kind without a warning.
         EXPECT_EQ(Sh().deforms[2].kind, DEFORM_TEXT0);
       }},
      {"deforms: normal, a move without its numbers stays none, a fourth is refused",
       "{ deformVertexes normal 0.5 2\n deformVertexes move 1 2\n deformVertexes text3\n "
       "deformVertexes autosprite\n " STAGE_A " }",
       0, 1,
       "WARNING: missing deformVertexes parm in shader 'test'\nWARNING: MAX_SHADER_DEFORMS in "
       "'test'\n",
       [] {
         // The move that lacks its wave still uses up a slot, so text3 takes the third and last
         // one. Autosprite is then refused with a warning, yet the definition succeeds.
         ASSERT_EQ(Sh().numDeforms, 3);
         EXPECT_EQ(Sh().deforms[0].kind, DEFORM_NORMAL);
         // The normal deform reads just two numbers, and they go to amplitude and frequency; it
         // has no function name, base or phase in the script.
         EXPECT_EQ(Sh().deforms[0].wave.amplitude, 0.5f);
         EXPECT_EQ(Sh().deforms[0].wave.frequency, 2.0f);
         EXPECT_EQ(Sh().deforms[1].kind, DEFORM_NONE);
         EXPECT_EQ(Sh().deforms[2].kind, DEFORM_TEXT3);
       }},
      {"deforms: spread, move and the unknown",
       "{ deformVertexes wave 4 triangle 0 1 0 1\n deformVertexes move 1 2 3 square 0 1 0 2\n "
       "deformVertexes twist\n " STAGE_A " }",
       0, 1, "WARNING: unknown deformVertexes subtype 'twist' found in shader 'test'\n",
       [] {
         EXPECT_EQ(Sh().deforms[0].spread, 0.25f);
         EXPECT_EQ(Sh().deforms[0].wave.func, WF_TRIANGLE);
         EXPECT_EQ(Sh().deforms[1].kind, DEFORM_MOVE);
         EXPECT_EQ(Sh().deforms[1].moveVector[2], 3.0f);
         EXPECT_EQ(Sh().deforms[1].wave.func, WF_SQUARE);
       }},
      {"a bad wave function", "{ deformVertexes wave 2 wobble 0 1 0 1\n " STAGE_A " }", 0, 1,
       "WARNING: invalid genfunc name 'wobble' in shader 'test'\n",
       [] { EXPECT_EQ(Sh().deforms[0].wave.func, WF_SIN); }},
      {"cull modes", "{ cull twosided\n " STAGE_A " }", 0, 1, "",
       [] { EXPECT_EQ(Sh().cullType, CULL_TWO_SIDED); }},
      {"cull back", "{ cull backsided\n " STAGE_A " }", 0, 1, "",
       [] { EXPECT_EQ(Sh().cullType, CULL_BACK); }},
      {"cull unknown", "{ cull sideways\n " STAGE_A " }", 0, 1,
       "WARNING: invalid cull parm 'sideways' in shader 'test'\n",
       [] { EXPECT_EQ(Sh().cullType, CULL_FRONT); }},
      {"flags and ignored lines",
       "{ nomipmaps\n polygonOffset\n entityMergable\n portal\n clampTime 2.5\n tesssize 8\n "
       "ov3map_lightimage x y\n oerEditorImage x y\n light 5\n " STAGE_A " }",
       0, 1, "",
       [] {
         // The single keyword nomipmaps sets both flags, since nopicmip does not appear in this
         // body.
         EXPECT_EQ(Sh().imgFlags, SHADER_IMG_NOMIP | SHADER_IMG_NOPICMIP);
         EXPECT_EQ(Sh().polygonOffset, 1);
         EXPECT_EQ(Sh().entityMergable, 1);
         // The portal keyword has no field of its own here: it shows up as the sort value, which
         // is a float, hence the cast.
         EXPECT_EQ(Sh().sort, (float)SORT_PORTAL);
         EXPECT_EQ(Sh().clampTime, 2.5);
       }},
      {"the sun", "{ ov3map_sun 2 0 0 3 90 0 extra\n " STAGE_A " }", 0, 1, "",
       [] {
         // The colour is normalised before the intensity scales it: (2, 0, 0) becomes (1, 0, 0),
         // and times 3 that gives 3. Without the normalising step the red part would be 6.
         EXPECT_FLOAT_EQ(tr.sunLight[0], 3.0f);
         EXPECT_FLOAT_EQ(tr.sunLight[1], 0.0f);
         // The angle of 90 degrees with elevation 0 gives the direction (cos 90, sin 90, 0), which
         // is (0, 1, 0). The cosine is not exactly zero in floating point, so a tolerance is
         // needed.
         EXPECT_NEAR(tr.sunDirection[0], 0.0f, 1e-6);
         EXPECT_NEAR(tr.sunDirection[1], 1.0f, 1e-6);
       }},
      {"an unknown keyword fails", "{ bogus\n " STAGE_A " }", 0, 0,
       "WARNING: unknown general shader parameter 'bogus' in 'test'\n", [] {}},
      {"arguments must stand on their line", "{ nopicmip extra\n " STAGE_A " }", 0, 0,
       "WARNING: unknown general shader parameter 'extra' in 'test'\n", [] {}},
      {"no opening brace", "map img/a }", 0, 0,
       "WARNING: expecting '{', found 'map' instead in shader 'test'\n", [] {}},
      {"empty braces fail without a warning", "{ }", 0, 0, "", [] {}},
      {"no closing brace", "{ " STAGE_A, 0, 0, "WARNING: no concluding '}' in shader test\n",
       [] {}},
      {"a stage left open", "{ { map img/a ", 0, 0, "WARNING: no matching '}' found\n", [] {}},
      {"nine stages",
       "{ " STAGE_A STAGE_A STAGE_A STAGE_A STAGE_A STAGE_A STAGE_A STAGE_A STAGE_A " }", 0, 0,
       "WARNING: too many stages in shader test (max is 8)\n", [] {}},
      {"novlcollapse in a plain file", "{ novlcollapse\n " STAGE_A " }", 0, 0,
       "WARNING: unknown general shader parameter 'novlcollapse' in 'test'\n", [] {}},
      {"novlcollapse in an extended file", "{ novlcollapse\n " STAGE_A " }", 1, 1, "",
       [] { EXPECT_EQ(Sh().imgFlags, SHADER_IMG_NOVLCOLLAPSE); }},
      {"if in a plain file", "{ if ( 1 ) nopicmip\n " STAGE_A " }", 0, 0,
       "WARNING: unknown general shader parameter 'if' in 'test'\n", [] {}},
      {"screenMap in a plain file", "{ { screenMap img/a } }", 0, 0,
       "WARNING: unknown parameter 'screenMap' in shader 'test'\n", [] {}},
      {"screenMap in an extended file", "{ { screenMap img/a } }", 1, 1, "",
       [a] { EXPECT_EQ(St(0).bundle[0].images[0], a); }},
      {"depthFragment in a plain file", "{ { map img/a\n depthFragment } }", 0, 0,
       "WARNING: unknown parameter 'depthFragment' in shader 'test'\n", [] {}},
      {"depthFragment in an extended file", "{ { map img/a\n depthFragment } }", 1, 1, "",
       [] { EXPECT_EQ(St(0).depthFragment, 1); }},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parse(c.body, c.extended), c.result);
    // Warnings also empties the log, so the text compared belongs to this row alone. The
    // comparison covers the whole text, so an additional warning fails the row as well.
    EXPECT_EQ(Warnings(), c.warning);
    c.check();
  }
}

TEST_F(ShaderParse, StageKeywordsAndTheRulesAtTheClosingBrace) {
  StartShaders();
  image_t *a = R_FindImageFile("img/a", IMGFLAG_MIPMAP | IMGFLAG_PICMIP);
  // Lightmaps exist, but Parse passes LIGHTMAP_NONE unless told otherwise. The $lightmap row thus
  // shows that the shader's index leads to the white image, not a lack of lightmaps.
  Lightmaps(2);
  const ParseCase cases[] = {
      {"a plain map: identity lighting with depth write", "{ { map img/a.tga } }", 0, 1, "",
       [a] {
         EXPECT_EQ(St(0).active, 1);
         EXPECT_EQ(St(0).bundle[0].images[0], a);
         // Neither generator is named in the body; both are filled in by default. Without a
         // blendfunc the stage counts as opaque, which gives identity lighting and depth write,
         // whereas the filter row below ends with plain identity.
         EXPECT_EQ(St(0).rgbGen, RGBGEN_IDENTITY_LIGHTING);
         EXPECT_EQ(St(0).alphaGen, ALPHAGEN_IDENTITY);
         EXPECT_EQ(St(0).stateBits, GLS_DEPTHMASK_TRUE);
       }},
      {"GL_ONE GL_ZERO is opaque with depth write", "{ { map img/a\n blendfunc GL_ONE GL_ZERO } }",
       0, 1, "", [] { EXPECT_EQ(St(0).stateBits, GLS_DEPTHMASK_TRUE); }},
      {"blend after an explicit depthwrite", "{ { map img/a\n depthwrite\n blendfunc blend } }", 0,
       1, "",
       [] {
         // The order of the lines matters. With blendfunc after depthwrite the depth write is gone
         // from the state bits and the shader gets a sort just above 3; the polygon offset row
         // turns the same stage into a decal.
         EXPECT_EQ(St(0).stateBits, BLEND_ALPHA);
         EXPECT_EQ(Sh().sort, 3.01f);
       }},
      {"the same on a polygon-offset shader sorts as a decal",
       "{ polygonOffset\n { map img/a\n depthwrite\n blendfunc blend } }", 0, 1, "",
       [] { EXPECT_EQ(Sh().sort, (float)SORT_DECAL); }},
      {"depthwrite after blendfunc keeps depth write",
       "{ { map img/a\n blendfunc add\n depthwrite } }", 0, 1, "",
       [] {
         // Here depthwrite comes last, so its bit survives beside the blend bits, and the parse
         // assigns no sort: it is still SORT_BAD.
         EXPECT_EQ(St(0).stateBits, BLEND_ADD | GLS_DEPTHMASK_TRUE);
         EXPECT_EQ(Sh().sort, (float)SORT_BAD);
       }},
      {"inverse modulate over exact vertex sees through",
       "{ { map img/a\n depthwrite\n blendfunc GL_ZERO GL_ONE_MINUS_SRC_COLOR\n rgbGen "
       "exactVertex } }",
       0, 1, "",
       [] {
         // As in the blend row, the depth write asked for before the blendfunc is dropped, but
         // this blend together with exactVertex selects the see-through sort instead of 3.01.
         EXPECT_EQ(St(0).stateBits, BLEND_INVERSE_MODULATE);
         EXPECT_EQ(Sh().sort, (float)SORT_SEE_THROUGH);
       }},
      {"filter: identity colours, alpha skipped", "{ { map img/a\n blendfunc filter } }", 0, 1, "",
       [] {
         EXPECT_EQ(St(0).stateBits, BLEND_FILTER);
         EXPECT_EQ(St(0).rgbGen, RGBGEN_IDENTITY);
         EXPECT_EQ(St(0).alphaGen, ALPHAGEN_SKIP);
       }},
      {"an unknown factor is GL_ONE", "{ { map img/a\n blendfunc GL_FOO GL_SRC_COLOR } }", 0, 1,
       "WARNING: unknown blend mode 'GL_FOO' in shader 'test', substituting GL_ONE\n",
       [] { EXPECT_EQ(St(0).stateBits, GLS_SRCBLEND_ONE | GLS_DSTBLEND_SRC_COLOR); }},
      {"a missing factor", "{ { map img/a\n blendfunc GL_ONE\n } }", 0, 1,
       "WARNING: missing parm for blendFunc in shader 'test'\n", [] {}},
      {"alpha tests and depth functions", "{ { map img/a\n alphaFunc GE128\n depthfunc equal } }",
       0, 1, "", [] { EXPECT_EQ(St(0).stateBits, 0x3000u | 0x800u | GLS_DEPTHMASK_TRUE); }},
      {"bad alpha test and depth function words",
       "{ { map img/a\n alphaFunc GT1\n depthfunc less } }", 0, 1,
       "WARNING: invalid alphaFunc name 'GT1' in shader 'test'\nWARNING: unknown depthfunc 'less' "
       "in shader 'test'\n",
       [] { EXPECT_EQ(St(0).stateBits, GLS_DEPTHMASK_TRUE); }},
      {"$whiteimage and $lightmap", "{ { map $whiteimage } { map $lightmap\n detail } }", 0, 1, "",
       [] {
         EXPECT_EQ(St(0).bundle[0].images[0], tr.whiteImage);
         EXPECT_EQ(St(1).bundle[0].images[0], tr.whiteImage);  // index -1: white
         // The stage is still marked as a lightmap stage although the image bound to it is the
         // white one, so the mark cannot be derived from the image.
         EXPECT_EQ(St(1).bundle[0].isLightmap, 1);
         EXPECT_EQ(St(1).isDetail, 1);
       }},
      {"map without a name fails", "{ { map\n } }", 0, 0,
       "WARNING: missing parameter for 'map' keyword in shader 'test'\n", [] {}},
      {"map of a missing image fails", "{ { map img/none } }", 0, 0,
       "WARNING: R_FindImageFile could not find 'img/none' in shader 'test'\n", [] {}},
      {"clampMap without a name", "{ { clampmap\n } }", 0, 0,
       "WARNING: missing parameter for 'clampMap' keyword in shader 'test'\n", [] {}},
      {"animMap: rate and up to 8 images in a plain file",
       "{ { animMap 10 img/a img/b img/c img/d img/e img/f img/g img/h img/i\n } }", 0, 1,
       "WARNING: ignoring excess images for 'animMap' (found 9, max is 8) in shader 'test'\n",
       [] {
         // Nine images are named and the first eight are kept; the excess is a warning, not a
         // failure. The extended file in the next row keeps nine without a warning.
         EXPECT_EQ(St(0).bundle[0].numImages, 8);
         EXPECT_EQ(St(0).bundle[0].imageAnimationSpeed, 10.0);
         // The array has room for more than eight images, so this slot can be read, and null shows
         // that the ninth image was not stored past the limit.
         EXPECT_EQ(St(0).bundle[0].images[8], nullptr);
       }},
      {"animMap: 24 in an extended file",
       "{ { animMap 10 img/a img/b img/c img/d img/e img/f img/g img/h img/i\n } }", 1, 1, "",
       [] { EXPECT_EQ(St(0).bundle[0].numImages, 9); }},
      {"animMap without a rate", "{ { animMap\n } }", 0, 0,
       "WARNING: missing parameter for 'animMap' keyword in shader 'test'\n", [] {}},
      {"colour generators",
       "{ { map img/a\n rgbGen wave sawtooth 0 1 0.5 2 } { map img/a\n rgbGen const ( 0.5 1 0 ) "
       "} { map img/a\n rgbGen vertex } { map img/a\n rgbGen lightingDiffuse } { map img/a\n "
       "rgbGen oneMinusEntity } }",
       0, 1, "",
       [] {
         EXPECT_EQ(St(0).rgbGen, RGBGEN_WAVE);
         EXPECT_EQ(St(0).rgbWave.func, WF_SAWTOOTH);
         EXPECT_EQ(St(0).rgbWave.phase, 0.5f);
         EXPECT_EQ(St(1).rgbGen, RGBGEN_CONST);
         // Colours are scaled by 255 and truncated, not rounded: 0.5 gives 127.5 and is stored as
         // 127, while 1 gives 255.
         EXPECT_EQ(St(1).constantColor[0], 127);
         EXPECT_EQ(St(1).constantColor[1], 255);
         EXPECT_EQ(St(2).rgbGen, RGBGEN_VERTEX);
         // One rgbGen line can settle alpha too: vertex turns the alpha generator into vertex, and
         // lightingDiffuse below leaves it skipped, with no alphaGen line in either stage.
         EXPECT_EQ(St(2).alphaGen, ALPHAGEN_VERTEX);
         EXPECT_EQ(St(3).alphaGen, ALPHAGEN_SKIP);
         EXPECT_EQ(St(4).rgbGen, RGBGEN_ONE_MINUS_ENTITY);
       }},
      {"colour generator faults", "{ { map img/a\n rgbGen glow } { map img/a\n rgbGen\n } }", 0, 1,
       "WARNING: unknown rgbGen parameter 'glow' in shader 'test'\nWARNING: missing parameters "
       "for rgbGen in shader 'test'\n",
       [] {}},
      {"alpha generators",
       "{ { map img/a\n alphaGen const 0.5 } { map img/a\n alphaGen portal 512 } { map img/a\n "
       "alphaGen lightingSpecular } { map img/a\n alphaGen wave square 0 1 0 1 } }",
       0, 1, "",
       [] {
         EXPECT_EQ(St(0).alphaGen, ALPHAGEN_CONST);
         // The constant alpha is stored as the fourth byte of the same array that rgbGen const
         // fills, with the same truncation of 127.5 to 127.
         EXPECT_EQ(St(0).constantColor[3], 127);
         EXPECT_EQ(St(1).alphaGen, ALPHAGEN_PORTAL);
         // The range is kept on the shader record and not on the stage, so there is one value per
         // shader. Without a number it falls back to 256, as the next row checks.
         EXPECT_EQ(Sh().portalRange, 512.0f);
         EXPECT_EQ(St(2).alphaGen, ALPHAGEN_LIGHTING_SPECULAR);
         EXPECT_EQ(St(3).alphaWave.func, WF_SQUARE);
       }},
      {"alpha generator faults",
       "{ { map img/a\n alphaGen portal\n } { map img/a\n alphaGen glow } { map img/a\n alphaGen\n "
       "} }",
       0, 1,
       "WARNING: missing range parameter for alphaGen portal in shader 'test', defaulting to "
       "256\nWARNING: unknown alphaGen parameter 'glow' in shader 'test'\nWARNING: missing "
       "parameters for alphaGen in shader 'test'\n",
       [] { EXPECT_EQ(Sh().portalRange, 256.0f); }},
      {"coordinate generators",
       "{ { map img/a\n tcGen environment firstPerson } { map img/a\n tcGen environment } { map "
       "img/a\n texgen base } { map img/a\n tcGen lightmap } { map img/a\n tcGen vector ( 1 0 0 "
       ") ( 0 1 0 ) } }",
       0, 1, "",
       [] {
         EXPECT_EQ(St(0).bundle[0].tcGen, TCGEN_ENVIRONMENT_FIRST_PERSON);
         EXPECT_EQ(St(1).bundle[0].tcGen, TCGEN_ENVIRONMENT);
         // This stage uses the spelling texgen, which is accepted as another name for tcGen.
         EXPECT_EQ(St(2).bundle[0].tcGen, TCGEN_TEXTURE);
         EXPECT_EQ(St(3).bundle[0].tcGen, TCGEN_LIGHTMAP);
         EXPECT_EQ(St(4).bundle[0].tcGen, TCGEN_VECTOR);
         // Indexed by vector, then by component: the second vector is (0 1 0), so its middle
         // component is 1.
         EXPECT_EQ(St(4).bundle[0].tcGenVectors[1][1], 1.0f);
       }},
      {"a word after environment is left for the stage",
       "{ { map img/a\n tcGen environment detail } }", 0, 1, "",
       [] {
         // After environment the parser tries one more word. It uses up firstPerson, but any other
         // word has to be given back, otherwise the detail keyword here would be lost.
         EXPECT_EQ(St(0).bundle[0].tcGen, TCGEN_ENVIRONMENT);
         EXPECT_EQ(St(0).isDetail, 1);
       }},
      {"coordinate generator faults", "{ { map img/a\n tcGen sphere } { map img/a\n tcGen\n } }", 0,
       1,
       "WARNING: unknown texgen parm in shader 'test'\nWARNING: missing texgen parm in shader "
       "'test'\n",
       [] {}},
      {"coordinate modifiers",
       "{ { map img/a\n tcMod turb 1 2 3 4\n tcMod scale 2 3\n tcMod scroll 0.5 -1\n tcMod "
       "stretch sin 1 2 3 4\n } { map img/a\n tcMod transform 1 2 3 4 5 6\n tcMod rotate 30\n "
       "tcMod "
       "entityTranslate\n tcMod wobble 1\n } }",
       0, 1, "WARNING: unknown tcMod 'wobble' in shader 'test'\n",
       [] {
         // Modifiers are kept in script order, so the index in Mod is the position of the tcMod
         // line within its stage. The assert guards those reads.
         ASSERT_EQ(St(0).bundle[0].numTexMods, 4);
         EXPECT_EQ(Mod(0, 0).kind, TCMOD_TURB);
         EXPECT_EQ(Mod(0, 0).wave.frequency, 4.0f);
         EXPECT_EQ(Mod(0, 1).kind, TCMOD_SCALE);
         EXPECT_EQ(Mod(0, 1).scale[1], 3.0f);
         EXPECT_EQ(Mod(0, 2).kind, TCMOD_SCROLL);
         EXPECT_EQ(Mod(0, 2).scroll[1], -1.0f);
         EXPECT_EQ(Mod(0, 3).kind, TCMOD_STRETCH);
         EXPECT_EQ(Mod(0, 3).wave.func, WF_SIN);
         ASSERT_EQ(St(1).bundle[0].numTexMods, 4);
         EXPECT_EQ(Mod(1, 0).kind, TCMOD_TRANSFORM);
         // The six numbers fill the matrix row by row and then the translation: 1 2 is the first
         // row, 3 4 the second, and 5 6 the offset. So matrix[1][0] is 3 and translate[1] is 6.
         EXPECT_EQ(Mod(1, 0).matrix[1][0], 3.0f);
         EXPECT_EQ(Mod(1, 0).translate[1], 6.0f);
         EXPECT_EQ(Mod(1, 1).kind, TCMOD_ROTATE);
         EXPECT_EQ(Mod(1, 1).rotateSpeed, 30.0f);
         EXPECT_EQ(Mod(1, 2).kind, TCMOD_ENTITY_TRANSLATE);
         // An unknown modifier warns but still takes a slot, left as none, so the count is 4 and
         // the stage goes on parsing.
         EXPECT_EQ(Mod(1, 3).kind, TCMOD_NONE);
       }},
      {"coordinate modifiers short of numbers stay none",
       "{ { map img/a\n tcMod turb\n tcMod turb 1\n tcMod scale 1\n tcMod scroll\n } { map img/a\n "
       "tcMod stretch sin 1\n tcMod transform 1\n tcMod rotate\n } }",
       0, 1,
       "WARNING: missing tcMod turb parms in shader 'test'\nWARNING: missing tcMod turb in shader "
       "'test'\nWARNING: missing scale parms in shader 'test'\nWARNING: missing scale scroll parms "
       "in shader 'test'\nWARNING: missing stretch parms in shader 'test'\nWARNING: missing "
       "transform parms in shader 'test'\nWARNING: missing tcMod rotate parms in shader 'test'\n",
       [] {
         // A line short of numbers is counted as well, so numTexMods is the number of tcMod lines
         // and not of usable modifiers. Code walking the list has to cope with entries of kind
         // none.
         EXPECT_EQ(St(0).bundle[0].numTexMods, 4);
         for (int i = 0; i < 4; i++) EXPECT_EQ(Mod(0, i).kind, TCMOD_NONE);
         EXPECT_EQ(St(1).bundle[0].numTexMods, 3);
       }},
      {"an unknown stage keyword fails", "{ { map img/a\n glow } }", 0, 0,
       "WARNING: unknown parameter 'glow' in shader 'test'\n", [] {}},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parse(c.body, c.extended), c.result);
    EXPECT_EQ(Warnings(), c.warning);
    c.check();
  }
}

// Script numbers go into bytes without undefined conversions: NaN and
// values beyond the int range give 0, others are truncated.
TEST_F(ShaderParse, ColourNumbersOutOfRangeBecomeZero) {
  StartShaders();
  // The scaled 1e30 and -1e20 lie far outside the int range and nan has no integer value, so they
  // become 0 and not 255 or a wrapped byte. Only 0.2 is usable: times 255 it gives 51.
  ASSERT_EQ(Parse("{ { map img/a\n rgbGen const ( nan 1e30 0.2 )\n alphaGen const -1e20 } }"), 1);
  EXPECT_EQ(St(0).constantColor[0], 0);
  EXPECT_EQ(St(0).constantColor[1], 0);
  EXPECT_EQ(St(0).constantColor[2], 51);
  EXPECT_EQ(St(0).constantColor[3], 0);
  // These are the exact edges: the lowest int fits, 2147483647.9 still truncates to the highest,
  // and 2147483648 is the first value refused. The argument has to stay a double, because a float
  // would round 2147483647.9 up to the refused value.
  EXPECT_EQ(R_TruncateToInt(-2147483648.0), INT32_MIN);
  EXPECT_EQ(R_TruncateToInt(2147483647.9), INT32_MAX);
  EXPECT_EQ(R_TruncateToInt(2147483648.0), 0);
  // Truncation goes toward zero, so the result is -7 and not the -8 that rounding down would give.
  EXPECT_EQ(R_TruncateToInt(-7.9), -7);
}

TEST_F(ShaderParse, ALongModifierLineIsCutAtItsBound) {
  StartShaders();
  std::string line = "tcMod scale 2 3";
  // Adds 400 times 7, or 2800, characters to the 15 of the modifier itself. The surplus must be
  // discarded with the line: a leftover number read as a stage keyword would fail the definition.
  for (int i = 0; i < 400; i++) line += " 123456";
  ASSERT_EQ(Parse("{ { map img/a\n " + line + "\n } }"), 1);
  EXPECT_EQ(Mod(0, 0).kind, TCMOD_SCALE);
  EXPECT_EQ(Mod(0, 0).scale[1], 3.0f);
}

TEST_F(ShaderParse, VideoMapsPlayThroughTheCinematicSlot) {
  struct Call {
    std::string name;
    int x, y, w, h, flags;
  };
  // Static because the import slot takes a plain function pointer: only a lambda without captures
  // converts to one, and such a lambda can still reach static locals.
  static std::vector<Call> calls;
  static int answer;
  // The list outlives the test, so it is emptied here in case the test runs more than once in a
  // process.
  calls.clear();
  imports_.CIN_PlayCinematic = [](const char *name, int x, int y, int w, int h, int flags) {
    calls.push_back({name, x, y, w, h, flags});
    return answer;
  };
  // SetUp has already handed the table over with the earlier cinematic slot, so it is exchanged
  // again after the change and before the renderer starts.
  re_ = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  StartShaders();
  // The handle the next cinematics report. The parser uses it as the index of the scratch image
  // and in that image's name, so 3 leads to "*scratch3".
  answer = 3;
  ASSERT_EQ(Parse("{ { videoMap intro.roq } }"), 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "intro.roq");
  EXPECT_EQ(calls[0].x + calls[0].y, 0);
  EXPECT_EQ(calls[0].w, 256);
  EXPECT_EQ(calls[0].h, 256);
  EXPECT_EQ(calls[0].flags, 26);
  // A reference into the scratch, valid for this parse only. The image pointer is copied into
  // first before the next Parse overwrites the stage.
  const texBundle_t &b = St(0).bundle[0];
  ASSERT_NE(b.images[0], nullptr);
  EXPECT_STREQ(b.images[0]->imgName, "*scratch3");
  EXPECT_EQ(b.images[0]->flags, 388);
  EXPECT_EQ(b.images[0], tr.scratchImage[3]);
  EXPECT_EQ(b.isVideoMap, 1);
  EXPECT_EQ(b.videoMapHandle, 3);
  // The scratch image is made once per handle.
  image_t *first = b.images[0];
  ASSERT_EQ(Parse("{ { videoMap other.roq } }"), 1);
  EXPECT_EQ(St(0).bundle[0].images[0], first);
  // A cinematic that does not open, and a handle beyond the scratch images.
  for (int bad : {-1, MAX_VIDEO_HANDLES}) {
    answer = bad;
    ASSERT_EQ(Parse("{ { videoMap missing.roq } }"), 1);
    EXPECT_EQ(Warnings(),
              "WARNING: could not load 'missing.roq' for 'videoMap' keyword in shader 'test'\n");
    // A cinematic that cannot play leaves the stage without an image, yet the definition succeeds.
    // A videoMap with no name at all, just below, fails it.
    EXPECT_EQ(St(0).bundle[0].images[0], nullptr);
  }
  EXPECT_EQ(Parse("{ { videoMap\n } }"), 0);
  EXPECT_EQ(Warnings(), "WARNING: missing parameter for 'videoMap' keyword in shader 'test'\n");
}

TEST_F(ShaderParse, ScreenMapsDrawTheScreenCopyOnlyThroughFramebuffers) {
  StartShaders();
  // Set by hand after the start, since the parser decides by this flag whether screenMap means the
  // screen copy or an ordinary image.
  tr.framebuffersInUse = 1;
  ASSERT_EQ(Parse("{ { screenMap img/a } }", 1), 1);
  EXPECT_EQ(St(0).bundle[0].isScreenMap, 1);
  EXPECT_EQ(Sh().hasScreenMap, 1);
  EXPECT_EQ(tr.usesScreenMap, 1);
  EXPECT_EQ(Parse("{ { screenMap\n } }", 1), 0);
  EXPECT_EQ(Warnings(), "WARNING: missing parameter for 'screenMap' keyword in shader 'test'\n");
  // The first parse raised usesScreenMap, which is renderer state and not part of the scratch. It
  // is put back to 0 so that the last check can tell whether the second parse raised it again.
  tr.framebuffersInUse = tr.usesScreenMap = 0;
  ASSERT_EQ(Parse("{ { screenMap img/a } }", 1), 1);
  EXPECT_EQ(St(0).bundle[0].isScreenMap, 0);
  EXPECT_EQ(tr.usesScreenMap, 0);
}

// ---- Conditions ----

std::string FirstImage() {
  // The pointer is tested before the name is read, so a stage without an image makes the
  // comparison fail with a readable word instead of crashing the test.
  const image_t *image = scratch.stages[0].bundle[0].images[0];
  return image ? image->imgName : "<none>";
}

// A true condition adds the img/a stage before the fixed img/b stage, so two stages mean true and
// one means false. A quoted operand makes the comparison one of text. Going left to right, "1 || 0
// && 0" is (1 or 0) and 0, which is false, where C would call it true.
TEST_F(ShaderParse, ConditionsCompareTheVideoSizeAsNumbersOrAsText) {
  StartShaders();
  struct Case {
    const char *condition;
    int width;
    int stages;
  };
  const Case cases[] = {
      {"$vid_width >= 1024", 800, 1},
      {"$vid_width >= 1024", 1024, 2},
      {"$vid_width >= 1024", 1280, 2},
      {"$VID_HEIGHT < 600", 800, 2},
      {"\"$vid_width\" >= 1024", 1280, 1},  // "$" sorts before "1"
      {"$vid_width >= \"1024\"", 800, 2},   // "800" after "1024" as text
      {"$vid_width == \"800\"", 800, 2},
      {"$vid_width != 800", 800, 1},
      {"1 || 0 && 0", 800, 1},  // strictly left to right
      {"0 && 0 || 1", 800, 2},
      {"$r_missing", 800, 1},
      {"\"\"", 800, 1},
      {"\"x\"", 800, 2},
      {"$r_shaderTestWord == \"abc\"", 800, 2},
  };
  // Gives the last row a variable to find. The row with $r_missing relies on that name staying
  // unset, which counts as false.
  Cvar_SetString("r_shaderTestWord", "abc");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.condition);
    glConfig.vidWidth = c.width;
    glConfig.vidHeight = 480;
    std::string body =
        std::string("{ if ( ") + c.condition + " ) {\n map img/a\n }\n { map img/b }\n }";
    // Parsed as extended, because a plain file rejects "if" as an unknown keyword.
    EXPECT_EQ(Parse(body, 1), 1);
    EXPECT_EQ(Warnings(), "");
    int stages = 0;
    while (stages < MAX_SHADER_STAGES && St(stages).active) stages++;
    EXPECT_EQ(stages, c.stages);
    EXPECT_EQ(FirstImage(), c.stages == 2 ? "img/a" : "img/b");
  }
}

TEST_F(ShaderParse, AChainRunsOnlyItsFirstTrueBlock) {
  StartShaders();
  struct Case {
    const char *first, *second;
    const char *image;
  };
  // The pair with both conditions true is the telling one: the elif would match on its own, but
  // has to be passed over because the first block already ran.
  const Case cases[] = {{"1", "1", "img/a"}, {"0", "1", "img/b"}, {"0", "0", "img/c"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    std::string body = std::string("{ if ( ") + c.first + " ) { map img/a }\n elif ( " + c.second +
                       " )\n { map img/b }\n else { map img/c }\n }";
    ASSERT_EQ(Parse(body, 1), 1);
    EXPECT_EQ(FirstImage(), c.image);
    // A single active stage shows that the other two blocks were skipped and not merely placed
    // after the chosen one.
    EXPECT_FALSE(St(1).active);
  }
  // One-line blocks are read as global keywords, or passed over.
  ASSERT_EQ(Parse("{ if ( 0 ) nomipmaps\n else nopicmip\n { map img/a } }", 1), 1);
  // Had the skipped nomipmaps been read, the NOMIP flag would be set as well, so the exact value
  // shows that only the else line took effect.
  EXPECT_EQ(Sh().imgFlags, SHADER_IMG_NOPICMIP);
  // A variable's text is cut at 255 characters.
  Cvar_SetString("r_shaderTestLong", std::string(300, 'x').c_str());
  // Equal only if the 300 characters were cut to 255. The result is 0 because the body has no
  // stage, so the outcome of the condition is read from the image flags instead.
  ASSERT_EQ(
      Parse("{ if ( $r_shaderTestLong == \"" + std::string(255, 'x') + "\" ) nomipmaps\n }", 1), 0);
  EXPECT_EQ(Sh().imgFlags, SHADER_IMG_NOMIP | SHADER_IMG_NOPICMIP);
}

TEST_F(ShaderParse, ConditionErrorsNameTheirFaultAndFailTheDefinition) {
  StartShaders();
  // Printed after the specific warning whenever a condition cannot be parsed, so these rows expect
  // two warnings in this order.
  const char *tail = "WARNING: error parsing condition in 'test'\n";
  struct Case {
    const char *line;
    const char *warning;
  };
  const Case cases[] = {
      {"if 1 )", "WARNING: expecting '(' in 'test'\n"},
      {"if ( )", "WARNING: expecting lvalue for condition in shader test\n"},
      {"if ( 1 == )", "WARNING: expecting rvalue for condition in shader test\n"},
      {"if ( 1 = 2 )", "WARNING: unexpected operator '=' for comparison in shader test\n"},
      {"if ( 1 == 1", "WARNING: expecting ')' in shader test\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Parse(std::string("{ ") + c.line + "\n { map img/a } }", 1), 0);
    EXPECT_EQ(Warnings(), std::string(c.warning) + tail);
  }
  for (const char *keyword : {"elif ( 1 )", "else"}) {
    EXPECT_EQ(Parse(std::string("{ ") + keyword + " { map img/a } }", 1), 0);
    // Both keywords have four letters, so taking four characters cuts "elif ( 1 )" down to the
    // word the warning names. The line about the condition is not expected here, as no condition
    // is read.
    EXPECT_EQ(Warnings(), "WARNING: unexpected '" + std::string(keyword, 4) + "' in 'test'\n");
  }
}

// Damaged definitions (as downloaded archives may bring) parse and complete
// without reading or writing out of bounds.
TEST_F(ShaderParse, MutatedDefinitionsParseSafely) {
  StartShaders();
  Lightmaps(2);
  MultitextureAndPrograms();
  // One valid definition that combines general keywords, a condition chain and two stages, so that
  // damage can land in many different parts of the parser.
  const std::string good =
      "{ surfaceparm nodlight\n deformVertexes wave 8 sin 0 1 0 2\n sort 5\n skyparms - 0 -\n "
      "if ( $vid_width >= 640 && \"a\" != \"b\" ) {\n map $lightmap\n tcGen lightmap\n }\n"
      " elif ( $r_x ) nopicmip\n else { map img/c }\n"
      "{ animMap 2 img/a img/b\n blendfunc GL_DST_COLOR GL_ZERO\n rgbGen wave sin 0 1 0 1\n "
      "tcMod scroll 1 2\n tcMod turb 0 1 0 1\n alphaFunc GE128\n depthwrite }\n"
      "{ clampmap img/d\n tcGen vector ( 1 0 0 ) ( 0 1 0 )\n alphaGen portal 100 }\n }\n";
  // The fixed seed yields the same random numbers on each run, so a failing round can be repeated
  // by its number.
  std::mt19937 rng(20261228);
  // Characters that carry meaning in a script. The zero matters as well: the parser reads a C
  // string, so it ends the definition early at that place.
  const std::vector<uint32_t> values = {'{', '}', '(', ')', '"', '$', '\n', ' ', 0};
  for (int round = 0; round < 400; round++) {
    SCOPED_TRACE(round);
    std::string body = MutateBytes(good, rng, values, 1);
    // Gives -1, 0 and 1 in turn: no lightmap, then either of the two set up above. Together with
    // the alternating extended flag, six rounds cover the six combinations.
    R_ClearShaderScratch("mutant", round % 3 - 1);
    const char *text = body.c_str();
    // The result is ignored on purpose: after a failed parse the half-filled scratch must still be
    // fit for R_CompleteShader.
    R_ParseShaderBody(&text, round & 1);
    shaderRecord_t *sh = R_CompleteShader();
    ASSERT_NE(sh, nullptr);
    EXPECT_LE(sh->numUnfoggedPasses, MAX_SHADER_STAGES);
    for (int i = 0; i < sh->numUnfoggedPasses; i++) {
      // Asserted because the next lines read through the pointer. The counts checked there are the
      // ones that later index fixed arrays.
      ASSERT_NE(sh->stages[i], nullptr);
      EXPECT_LE(sh->stages[i]->bundle[0].numTexMods, TR_MAX_TEXMODS);
      EXPECT_LE(sh->stages[i]->bundle[0].numImages, MAX_IMAGE_ANIMATIONS);
    }
    // Damaged text may print anything, so the warnings are dropped unchecked and do not pile up
    // over the 400 rounds.
    log_.prints.clear();
  }
}

}  // namespace
}  // namespace xorm_test
