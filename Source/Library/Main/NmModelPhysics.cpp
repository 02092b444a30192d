// The physics teardown of a model instance, through Bullet's public interface.
#include "NmModel.h"

#include <btBulletDynamicsCommon.h>

namespace Nimbal {

// For each body not marked SkipTeardown, this deletes the body's own shape and drops its two
// links. It clears the constraint link of each joint not marked SkipTeardown, then tears down the
// world. It returns 0 even when no world was built, because the -1 from NMD_Physics_DeleteWorld is
// ignored.
int NMD_Physics_TerminateModel(MODEL_HANDLE_DATA *model)
{
    const MODELBASE_HANDLE_DATA *base = model->ModelBase;
    for (int i = 0; i < base->PhysicsBodyCount; i++) {
        MODEL_PHYSICS_BODY &body = model->PhysicsBodies[i];
        if (body.SkipTeardown)
            continue;
        // The body's own shape: the world deletes the body and its motion state, not this.
        delete body.OwnedObject;
        body.OwnedObject = nullptr;
        body.LinkedObject1 = nullptr;
        body.LinkedObject2 = nullptr;
    }
    for (int i = 0; i < base->PhysicsJointCount; i++) {
        MODEL_PHYSICS_JOINT &joint = model->PhysicsJoints[i];
        if (!joint.SkipTeardown)
            joint.LinkedObject = nullptr;
    }
    // The bodies and constraints still registered in the world are deleted here; the loops above
    // only drop this model's pointers to them.
    NMD_Physics_DeleteWorld(&model->PhysicsWorld);
    return 0;
}

template <typename T>
static void DeleteAndClear(T *&object)
{
    delete object;
    object = nullptr;
}

// Returns -1 when no world was built. Constraints are removed before the bodies they join. Both
// loops walk backwards, so removing entry i never shifts an entry that has not been visited yet.
int NMD_Physics_DeleteWorld(MODEL_PHYSICS_WORLD *world)
{
    btDynamicsWorld *dynamics = world->DynamicsWorld;
    if (dynamics == nullptr)
        return -1;
    for (int i = dynamics->getNumConstraints() - 1; i >= 0; i--) {
        btTypedConstraint *constraint = dynamics->getConstraint(i);
        dynamics->removeConstraint(constraint);
        delete constraint;
    }
    btCollisionObjectArray &objects = dynamics->getCollisionObjectArray();
    for (int i = objects.size() - 1; i >= 0; i--) {
        btCollisionObject *object = objects[i];
        btRigidBody *body = btRigidBody::upcast(object);
        if (body != nullptr && body->getMotionState() != nullptr)
            delete body->getMotionState();
        dynamics->removeCollisionObject(object);
        delete object;
    }
    // The world goes before the solver, broadphase, dispatcher and configuration, which it uses
    // until it is destroyed; each pointer is nulled, so a second call returns -1.
    DeleteAndClear(world->GroundShape);
    DeleteAndClear(world->DynamicsWorld);
    DeleteAndClear(world->Solver);
    DeleteAndClear(world->Broadphase);
    DeleteAndClear(world->Dispatcher);
    DeleteAndClear(world->Configuration);
    return 0;
}

}  // namespace Nimbal
