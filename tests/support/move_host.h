// The movement's test host: a collision map and a navigation world loaded
// together, move states driven through the export slots, inline-model
// movers placed in both worlds, and a kinematic body that does with a bot's
// input what a game does each think frame.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "support/botlib_world_host.h"
#include "support/box_world.h"
#include "support/map_writer.h"
#include "support/route_worlds.h"

namespace xorm_test {

// Walking through dry areas, and the same with moves one team may not use.
inline constexpr int kWalkFlags = TFL_WALK | TFL_AIR;

// Moves the origin by the taken input, capped at 320 units a second, sets
// it on the floor with a world trace, and turns the jump bit into an upward
// speed; falls under gravity while nothing is below.
struct KinematicBody {
  float origin[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  float viewangles[3] = {0, 0, 0};
  int entity = 1;
  int client = 0;
  float thinktime = 0.05f;
  int presence = PRESENCE_NORMAL;
  int flags = MFL_ONGROUND;

  moveinit_t Init() const {
    moveinit_t init{};
    memcpy(init.origin, origin, sizeof(origin));
    memcpy(init.velocity, velocity, sizeof(velocity));
    init.viewoffset[2] = 26;
    init.entitynum = entity;
    init.client = client;
    init.thinktime = thinktime;
    init.presencetype = presence;
    memcpy(init.viewangles, viewangles, sizeof(viewangles));
    init.flags = flags;
    return init;
  }

  void Apply(const actioninput_t &input) {
    float speed = std::fmin(std::fabs(input.speed), 320.0f);
    if (input.speed < 0) speed = -speed;
    for (int k = 0; k < 2; ++k) {
      velocity[k] = input.dir[k] * speed;
      origin[k] += velocity[k] * thinktime;
    }
    if (input.actionflags & 0x10) {  // jump
      velocity[2] = 270;
      origin[2] += velocity[2] * thinktime;
      flags &= ~MFL_ONGROUND;
      return;
    }
    float mins[3], maxs[3];
    AAS_PresenceTypeBoundingBox(presence, mins, maxs);
    const float start[3] = {origin[0], origin[1], origin[2] + 18};
    const float end[3] = {origin[0], origin[1], origin[2] - 24};
    botTrace_t trace;
    AAS_WorldBoxTrace(&trace, start, mins, maxs, end, entity, 0x10001);
    if (!trace.startsolid && trace.fraction < 1 && velocity[2] <= 0) {
      memcpy(origin, trace.endpos, sizeof(origin));
      velocity[2] = 0;
      flags |= MFL_ONGROUND;
    } else {
      velocity[2] -= 800 * thinktime;
      origin[2] += velocity[2] * thinktime;
      flags &= ~MFL_ONGROUND;
    }
  }
};

// A map whose world is a slab under each box (its top 24 units below the
// box, where a standing body's feet are), with inline models after it.
struct MoveMap {
  MapWriter map;
  std::vector<std::pair<Vec3, Vec3>> models;  // inline models 1, 2, ...
  std::vector<std::pair<Vec3, Vec3>> water;   // world brushes of water
  std::vector<std::pair<Vec3, Vec3>> solids;  // other solid world brushes
  std::vector<std::vector<std::pair<std::string, std::string>>> entities;

  MapWriter Build(const std::vector<NavBoxSpec> &floors) const {
    MapWriter out;
    out.AddShader("textures/test/floor", 0, CONTENTS_SOLID_BIT);
    out.AddShader("textures/test/water", 0, CONTENTS_WATER_BIT);
    for (const NavBoxSpec &box : floors)
      out.AddBrush({box.mins[0], box.mins[1], box.mins[2] - 40},
                   {box.maxs[0], box.maxs[1], box.mins[2] - 24}, 0);
    for (const auto &[lo, hi] : water) out.AddBrush(lo, hi, 1);
    for (const auto &[lo, hi] : solids) out.AddBrush(lo, hi, 0);
    out.EndWorld();
    for (const auto &[lo, hi] : models) out.AddModel(out.AddBrush(lo, hi, 0), 1);
    out.BuildTree();
    out.AddEntity({{"classname", "worldspawn"}});
    for (const auto &e : entities) out.AddEntity(e);
    return out;
  }
};

// count rooms of the width in a row along x (areas 1, 2, ...), joined by
// walks both ways across each wall at y = 128, and their floors.
inline std::vector<NavBoxSpec> RowRooms(int count, float width) {
  std::vector<NavBoxSpec> boxes;
  for (int i = 0; i < count; ++i) boxes.push_back(RoomBox(width * float(i), width * float(i + 1)));
  return boxes;
}
inline BoxWorld WalkRow(int count, float width) {
  BoxWorld world = BuildBoxWorld(RowRooms(count, width));
  std::vector<NavMove> moves;
  for (int i = 1; i < count; ++i) {
    float wall = width * float(i);
    moves.push_back({i, i + 1, {wall - 6, 128, 0}, {wall + 6, 128, 0}});
    moves.push_back({i + 1, i, {wall + 6, 128, 0}, {wall - 6, 128, 0}});
  }
  SetMoves(world, moves);
  return world;
}

class MoveHost : public BotLibWorldHost {
 protected:
  // Loads both worlds and starts the library on them; the navigation clock
  // stands at the given time.
  void LoadWorlds(const MapWriter &map, const BoxWorld &nav, float time = 1) {
    LoadCollisionWorld(map);
    dir().Write(std::string("base/") + kGameDir + "/maps/m.aas", BuildNavFile(nav.spec));
    if (!botlib.setup) {
      ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    }
    ASSERT_EQ(Call(131, {Word("m")}), 0);
    Frame(time);
    ASSERT_EQ(Call(1), 1);
    TakePrints();
  }
  void Frame(float time) {
    now_ = time;
    Call(130, {Word(time)});
  }
  float Now() const { return now_; }

  // An inline-model mover linked into the collision world and told to the
  // navigation's entity table.
  void PlaceMover(int entity, int model, const Vec3 &origin) {
    ModelEntity(entity, model, CONTENTS_SOLID_BIT, origin);
    botEntityUpdate_t state{};
    state.type = 4;
    state.solid = 3;
    state.modelindex = model;
    for (int k = 0; k < 3; ++k) state.origin[k] = origin[size_t(k)];
    ASSERT_EQ(Call(132, {entity, Word(&state)}), 0);
  }

  int NewState() { return int(Call(110)); }
  void Prepare(int handle, const KinematicBody &body) {
    moveinit_t init = body.Init();
    Call(112, {handle, Word(&init)});
  }
  moveresult_t Step(int handle, const botgoal_t *goal, int travelflags = kWalkFlags) {
    moveresult_t result;
    memset(&result, 0, sizeof(result));
    Call(103, {Word(&result), handle, Word(goal), travelflags});
    return result;
  }
  // The client's input of the frame, which is then reset for the next.
  actioninput_t TakeInput(int client) {
    actioninput_t input{};
    Call(44, {client, Word(0.05f), Word(&input)});
    Call(45, {client});
    return input;
  }
  // One think frame: the state prepared from the body, a step, the input
  // applied to the body, and the clock moved on.
  moveresult_t Think(int handle, KinematicBody &body, const botgoal_t *goal,
                     int travelflags = kWalkFlags) {
    Prepare(handle, body);
    moveresult_t result = Step(handle, goal, travelflags);
    body.Apply(TakeInput(body.client));
    Frame(now_ + body.thinktime);
    return result;
  }
  static movestate_t &State(int handle) { return *BotMoveStateByHandle(handle); }
  // The state made afresh for a bot of client 3 and entity 1 at the origin.
  static movestate_t &FreshState(int handle, const BoxVec &origin, int moveflags = 0) {
    movestate_t &ms = State(handle);
    memset(&ms, 0, sizeof(ms));
    for (int k = 0; k < 3; ++k) ms.origin[k] = origin[size_t(k)];
    ms.viewoffset[2] = 26;
    ms.entitynum = 1;
    ms.client = 3;
    ms.thinktime = 0.05f;
    ms.presencetype = PRESENCE_NORMAL;
    ms.moveflags = moveflags;
    ms.areanum = AAS_PointAreaNum(ms.origin);
    return ms;
  }
  static navReach_t MakeReach(int type, const BoxVec &start, const BoxVec &end, int area) {
    navReach_t reach{};
    reach.traveltype = type;
    reach.areanum = area;
    for (int k = 0; k < 3; ++k) {
      reach.start[k] = start[size_t(k)];
      reach.end[k] = end[size_t(k)];
    }
    return reach;
  }

  static botgoal_t GoalAt(float x, float y, float z) {
    botgoal_t goal{};
    goal.origin[0] = x;
    goal.origin[1] = y;
    goal.origin[2] = z;
    goal.areanum = AAS_PointAreaNum(goal.origin);
    return goal;
  }

 private:
  float now_ = 0;
};

}  // namespace xorm_test
