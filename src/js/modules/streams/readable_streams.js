// Readable streams for "vexa/experimental/streams": ReadableStream with its default controller and
// default reader, and CountQueuingStrategy. The functions below follow the algorithms of the WHATWG
// Streams Standard of the same names; byte streams, BYOB readers and tee() are refused.
//
// The runtime compiles this file once and keeps the object it evaluates to: the three classes for
// scripts, and fromHostSource for host modules that expose their bytes as a stream.
(() => {
  'use strict';

  // Taken once, so that a script replacing these globals cannot change how streams behave.
  const PromiseConstructor = Promise;
  const promiseThen = Promise.prototype.then;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const TypeErrorConstructor = TypeError;
  const RangeErrorConstructor = RangeError;
  const ErrorConstructor = Error;
  const captureStackTrace = Error.captureStackTrace;
  const toStringTag = Symbol.toStringTag;

  // Internal objects are only made with this token; a script reaching a constructor cannot have it.
  const internal = Symbol('internal');

  // ---- errors -----------------------------------------------------------------------------------

  // An Error with its own name; its stack starts with that name and at the caller.
  function namedError(name, message) {
    const error = new ErrorConstructor(message);
    defineProperty(error, 'name', { value: name, writable: true, configurable: true });
    captureStackTrace(error, namedError);
    return error;
  }

  function isObject(value) {
    return (typeof value === 'object' && value !== null) || typeof value === 'function';
  }

  // The numeric conversion of dictionary members: throws a TypeError for symbols and bigints.
  function toNumber(value) {
    return +value;
  }

  // ---- promises ---------------------------------------------------------------------------------

  function newDeferred() {
    let resolve;
    let reject;
    const promise = new PromiseConstructor((resolveFunction, rejectFunction) => {
      resolve = resolveFunction;
      reject = rejectFunction;
    });
    return { promise, resolve, reject };
  }

  // A new promise settled as a resolve function would be with the value (a thenable is followed).
  function promiseResolvedWith(value) {
    return new PromiseConstructor((resolve) => resolve(value));
  }

  function promiseRejectedWith(reason) {
    return new PromiseConstructor((resolve, reject) => reject(reason));
  }

  function uponPromise(promise, onFulfilled, onRejected) {
    return apply(promiseThen, promise, [onFulfilled, onRejected]);
  }

  function ignoreRejection() {}

  // A rejection the stream already reports elsewhere must not count as unhandled.
  function markAsHandled(promise) {
    apply(promiseThen, promise, [undefined, ignoreRejection]);
  }

  // The result of a source callback whose script value becomes a promise; a throw rejects it.
  function promiseCall(callback, thisValue, argument) {
    try {
      return promiseResolvedWith(apply(callback, thisValue, [argument]));
    } catch (error) {
      return promiseRejectedWith(error);
    }
  }

  // ---- first-in first-out list ------------------------------------------------------------------

  // Taking from the front is constant time: the taken slots are dropped in one go once they are
  // the larger part of the array.
  class FifoList {
    #items = [];
    #head = 0;

    get length() {
      return this.#items.length - this.#head;
    }

    push(item) {
      this.#items[this.#items.length] = item;
    }

    shift() {
      const item = this.#items[this.#head];
      this.#items[this.#head] = undefined;
      this.#head += 1;
      if (this.#head === this.#items.length) {
        this.#items = [];
        this.#head = 0;
      } else if (this.#head > 1024 && this.#head * 2 > this.#items.length) {
        const rest = [];
        for (let index = this.#head; index < this.#items.length; index += 1) rest[rest.length] = this.#items[index];
        this.#items = rest;
        this.#head = 0;
      }
      return item;
    }
  }

  // ---- queue with sizes -------------------------------------------------------------------------

  class QueueWithSizes {
    #pairs = new FifoList();
    #totalSize = 0;

    get isEmpty() {
      return this.#pairs.length === 0;
    }

    get totalSize() {
      return this.#totalSize;
    }

    enqueue(value, size) {
      if (typeof size !== 'number' || !(size >= 0) || size === Infinity) {
        throw new RangeErrorConstructor('size must be a finite, non-NaN number');
      }
      this.#pairs.push({ value, size });
      this.#totalSize += size;
    }

    dequeue() {
      if (this.#pairs.length === 0) throw namedError('AssertionError', 'queue is empty');
      const pair = this.#pairs.shift();
      this.#totalSize -= pair.size;
      // Rounding errors of fractional sizes must not leave a negative total.
      if (this.#totalSize < 0) this.#totalSize = 0;
      return pair.value;
    }

    reset() {
      this.#pairs = new FifoList();
      this.#totalSize = 0;
    }
  }

  // ---- the stream's internal state --------------------------------------------------------------

  // The internal slots of a stream, its controller and its reader live in plain records; the
  // script objects hold their record in a private field.
  function newStreamSlots(object) {
    return {
      object,
      state: 'readable',
      reader: undefined,
      storedError: undefined,
      disturbed: false,
      controller: undefined,
    };
  }

  function isReadableStreamLocked(stream) {
    return stream.reader !== undefined;
  }

  function readableStreamCancel(stream, reason) {
    stream.disturbed = true;
    if (stream.state === 'closed') return promiseResolvedWith(undefined);
    if (stream.state === 'errored') return promiseRejectedWith(stream.storedError);
    readableStreamClose(stream);
    const sourceCancelPromise = controllerCancelSteps(stream.controller, reason);
    return uponPromise(sourceCancelPromise, () => undefined);
  }

  function readableStreamClose(stream) {
    stream.state = 'closed';
    const reader = stream.reader;
    if (reader === undefined) return;
    reader.resolveClosed(undefined);
    const requests = reader.readRequests;
    reader.readRequests = new FifoList();
    while (requests.length > 0) requests.shift().close();
  }

  function readableStreamError(stream, error) {
    stream.state = 'errored';
    stream.storedError = error;
    const reader = stream.reader;
    if (reader === undefined) return;
    reader.rejectClosed(error);
    markAsHandled(reader.closedPromise);
    readerErrorReadRequests(reader, error);
  }

  function readableStreamFulfillReadRequest(stream, chunk, done) {
    const request = stream.reader.readRequests.shift();
    if (done) request.close();
    else request.chunk(chunk);
  }

  function readableStreamNumReadRequests(stream) {
    return stream.reader.readRequests.length;
  }

  // ---- the default reader -----------------------------------------------------------------------

  function setUpReader(reader, stream) {
    if (isReadableStreamLocked(stream)) throw new TypeErrorConstructor('stream is locked');
    reader.stream = stream;
    stream.reader = reader;
    if (stream.state === 'readable') {
      const closed = newDeferred();
      reader.closedPromise = closed.promise;
      reader.resolveClosed = closed.resolve;
      reader.rejectClosed = closed.reject;
    } else if (stream.state === 'closed') {
      reader.closedPromise = promiseResolvedWith(undefined);
    } else {
      reader.closedPromise = promiseRejectedWith(stream.storedError);
      markAsHandled(reader.closedPromise);
    }
    reader.readRequests = new FifoList();
  }

  function readerRead(reader, request) {
    const stream = reader.stream;
    stream.disturbed = true;
    if (stream.state === 'closed') request.close();
    else if (stream.state === 'errored') request.error(stream.storedError);
    else controllerPullSteps(stream.controller, request);
  }

  function readerErrorReadRequests(reader, error) {
    const requests = reader.readRequests;
    reader.readRequests = new FifoList();
    while (requests.length > 0) requests.shift().error(error);
  }

  function readerRelease(reader) {
    const stream = reader.stream;
    if (stream.state === 'readable') {
      reader.rejectClosed(new TypeErrorConstructor('the reader was released'));
    } else {
      reader.closedPromise = promiseRejectedWith(new TypeErrorConstructor('the reader was released'));
    }
    markAsHandled(reader.closedPromise);
    stream.reader = undefined;
    reader.stream = undefined;
    readerErrorReadRequests(reader, new TypeErrorConstructor('the reader was released'));
  }

  // ---- the default controller -------------------------------------------------------------------

  function controllerCancelSteps(controller, reason) {
    controller.queue.reset();
    const result = controller.cancelAlgorithm(reason);
    controllerClearAlgorithms(controller);
    return result;
  }

  function controllerPullSteps(controller, request) {
    const stream = controller.stream;
    if (!controller.queue.isEmpty) {
      const chunk = controller.queue.dequeue();
      if (controller.closeRequested && controller.queue.isEmpty) {
        controllerClearAlgorithms(controller);
        readableStreamClose(stream);
      } else {
        controllerCallPullIfNeeded(controller);
      }
      request.chunk(chunk);
    } else {
      stream.reader.readRequests.push(request);
      controllerCallPullIfNeeded(controller);
    }
  }

  function controllerCallPullIfNeeded(controller) {
    if (!controllerShouldCallPull(controller)) return;
    if (controller.pulling) {
      controller.pullAgain = true;
      return;
    }
    controller.pulling = true;
    const pullPromise = controller.pullAlgorithm();
    uponPromise(
      pullPromise,
      () => {
        controller.pulling = false;
        if (controller.pullAgain) {
          controller.pullAgain = false;
          controllerCallPullIfNeeded(controller);
        }
      },
      (error) => controllerError(controller, error),
    );
  }

  function controllerShouldCallPull(controller) {
    const stream = controller.stream;
    if (!controllerCanCloseOrEnqueue(controller) || !controller.started) return false;
    if (isReadableStreamLocked(stream) && readableStreamNumReadRequests(stream) > 0) return true;
    return controllerDesiredSize(controller) > 0;
  }

  // The algorithms hold the source's functions; dropping them lets the source be collected.
  function controllerClearAlgorithms(controller) {
    controller.pullAlgorithm = undefined;
    controller.cancelAlgorithm = undefined;
    controller.sizeAlgorithm = undefined;
  }

  function controllerClose(controller) {
    if (!controllerCanCloseOrEnqueue(controller)) return;
    controller.closeRequested = true;
    if (controller.queue.isEmpty) {
      controllerClearAlgorithms(controller);
      readableStreamClose(controller.stream);
    }
  }

  function controllerEnqueue(controller, chunk) {
    if (!controllerCanCloseOrEnqueue(controller)) return;
    const stream = controller.stream;
    if (isReadableStreamLocked(stream) && readableStreamNumReadRequests(stream) > 0) {
      readableStreamFulfillReadRequest(stream, chunk, false);
    } else {
      try {
        controller.queue.enqueue(chunk, controller.sizeAlgorithm(chunk));
      } catch (error) {
        controllerError(controller, error);
        throw error;
      }
    }
    controllerCallPullIfNeeded(controller);
  }

  function controllerError(controller, error) {
    const stream = controller.stream;
    if (stream.state !== 'readable') return;
    controller.queue.reset();
    controllerClearAlgorithms(controller);
    readableStreamError(stream, error);
  }

  function controllerDesiredSize(controller) {
    const state = controller.stream.state;
    if (state === 'errored') return null;
    if (state === 'closed') return 0;
    return controller.highWaterMark - controller.queue.totalSize;
  }

  function controllerCanCloseOrEnqueue(controller) {
    return !controller.closeRequested && controller.stream.state === 'readable';
  }

  function setUpController(stream, controller, algorithms, highWaterMark, sizeAlgorithm) {
    controller.stream = stream;
    controller.queue = new QueueWithSizes();
    controller.started = false;
    controller.closeRequested = false;
    controller.pullAgain = false;
    controller.pulling = false;
    controller.sizeAlgorithm = sizeAlgorithm;
    controller.highWaterMark = highWaterMark;
    controller.pullAlgorithm = algorithms.pull;
    controller.cancelAlgorithm = algorithms.cancel;
    stream.controller = controller;
    const startResult = algorithms.start();
    uponPromise(
      promiseResolvedWith(startResult),
      () => {
        controller.started = true;
        controllerCallPullIfNeeded(controller);
      },
      (error) => controllerError(controller, error),
    );
  }

  function setUpControllerFromSource(stream, source, callbacks, highWaterMark, sizeAlgorithm) {
    const controller = {};
    controller.object = newControllerObject(controller);
    const { start, pull, cancel } = callbacks;
    const algorithms = {
      start: start === undefined ? () => undefined : () => apply(start, source, [controller.object]),
      pull: pull === undefined ? () => promiseResolvedWith(undefined) : () => promiseCall(pull, source, controller.object),
      cancel: cancel === undefined ? () => promiseResolvedWith(undefined) : (reason) => promiseCall(cancel, source, reason),
    };
    setUpController(stream, controller, algorithms, highWaterMark, sizeAlgorithm);
  }

  // ---- construction arguments -------------------------------------------------------------------

  // The strategy's members, read and converted in their dictionary order.
  function strategyMembers(strategy) {
    if (strategy === undefined || strategy === null) return {};
    if (!isObject(strategy)) throw new TypeErrorConstructor('strategy must be an object');
    const members = {};
    const highWaterMark = strategy.highWaterMark;
    if (highWaterMark !== undefined) members.highWaterMark = toNumber(highWaterMark);
    const size = strategy.size;
    if (size !== undefined) {
      if (typeof size !== 'function') throw new TypeErrorConstructor('size must be a function');
      members.size = size;
    }
    return members;
  }

  // The source's callbacks and type, read in their dictionary order.
  function sourceMembers(source) {
    if (source === null) return {};
    const members = {};
    const names = ['cancel', 'pull', 'start'];
    for (let index = 0; index < names.length; index += 1) {
      const name = names[index];
      const callback = source[name];
      if (callback === undefined) continue;
      if (typeof callback !== 'function') {
        throw new TypeErrorConstructor(`underlyingSource.[[${name}]] must be a function`);
      }
      members[name] = callback;
    }
    const type = source.type;
    if (type !== undefined) members.type = `${type}`;
    return members;
  }

  function extractHighWaterMark(strategy, defaultHighWaterMark) {
    if (strategy.highWaterMark === undefined) return defaultHighWaterMark;
    const highWaterMark = strategy.highWaterMark;
    if (!(highWaterMark >= 0)) throw new RangeErrorConstructor('highWaterMark must be a non-negative number');
    return highWaterMark;
  }

  function extractSizeAlgorithm(strategy) {
    const size = strategy.size;
    if (size === undefined) return () => 1;
    return (chunk) => toNumber(apply(size, undefined, [chunk]));
  }

  function illegalInvocation() {
    return new TypeErrorConstructor('Illegal invocation');
  }

  // ---- the script classes -----------------------------------------------------------------------

  // Each class hands out, through a static block, the function that finds the record of one of
  // its objects (undefined for anything else).
  let streamSlots;
  let readerSlots;
  let controllerSlots;
  let newControllerObject;
  let countStrategyHighWaterMark;

  class ReadableStream {
    #slots;

    constructor(underlyingSource = undefined, strategy = undefined) {
      if (underlyingSource !== undefined && !isObject(underlyingSource)) {
        throw new TypeErrorConstructor('underlyingSource must be an object');
      }
      const source = underlyingSource === undefined ? null : underlyingSource;
      const strategyDictionary = strategyMembers(strategy);
      const callbacks = sourceMembers(source);
      this.#slots = newStreamSlots(this);
      if (callbacks.type === 'bytes') throw namedError('NotSupportedError', "'bytes' stream is not supported yet");
      if (callbacks.type !== undefined) throw new TypeErrorConstructor('type must not be set for non-byte streams');
      const sizeAlgorithm = extractSizeAlgorithm(strategyDictionary);
      const highWaterMark = extractHighWaterMark(strategyDictionary, 1);
      setUpControllerFromSource(this.#slots, source, callbacks, highWaterMark, sizeAlgorithm);
    }

    static {
      streamSlots = (value) => (isObject(value) && #slots in value ? value.#slots : undefined);
    }

    get locked() {
      const stream = streamSlots(this);
      if (stream === undefined) throw illegalInvocation();
      return isReadableStreamLocked(stream);
    }

    cancel(reason = undefined) {
      const stream = streamSlots(this);
      if (stream === undefined) return promiseRejectedWith(illegalInvocation());
      if (isReadableStreamLocked(stream)) {
        return promiseRejectedWith(new TypeErrorConstructor('cannot cancel a locked stream'));
      }
      return readableStreamCancel(stream, reason);
    }

    getReader(options = undefined) {
      const stream = streamSlots(this);
      if (stream === undefined) throw illegalInvocation();
      if (options !== undefined && options !== null) {
        if (!isObject(options)) throw new TypeErrorConstructor('options must be an object');
        const mode = options.mode;
        if (mode !== undefined) {
          if (`${mode}` === 'byob') throw namedError('NotSupportedError', "'byob' mode is not supported yet");
          throw new TypeErrorConstructor("options.mode is not 'byob'");
        }
      }
      return newReader(stream);
    }

    tee() {
      if (streamSlots(this) === undefined) throw illegalInvocation();
      throw namedError('NotSupportedError', "'tee()' is not supported yet");
    }
  }

  // Only the stream makes its controller; a script reaching this constructor cannot.
  class ReadableStreamDefaultController {
    #slots;

    constructor(token) {
      if (token !== internal) throw new TypeErrorConstructor('Illegal constructor');
    }

    static {
      newControllerObject = (controller) => {
        const object = new ReadableStreamDefaultController(internal);
        object.#slots = controller;
        return object;
      };
      controllerSlots = (value) => (isObject(value) && #slots in value ? value.#slots : undefined);
    }

    get desiredSize() {
      return controllerDesiredSize(checkedControllerSlots(this));
    }

    close() {
      const controller = checkedControllerSlots(this);
      if (!controllerCanCloseOrEnqueue(controller)) throw new TypeErrorConstructor('cannot close or enqueue');
      controllerClose(controller);
    }

    enqueue(chunk = undefined) {
      const controller = checkedControllerSlots(this);
      if (!controllerCanCloseOrEnqueue(controller)) throw new TypeErrorConstructor('cannot close or enqueue');
      controllerEnqueue(controller, chunk);
    }

    error(error = undefined) {
      controllerError(checkedControllerSlots(this), error);
    }
  }

  function checkedControllerSlots(value) {
    const controller = controllerSlots(value);
    if (controller === undefined) throw illegalInvocation();
    return controller;
  }

  class ReadableStreamDefaultReader {
    #slots;

    constructor(stream) {
      if (arguments.length !== 1) {
        throw new TypeErrorConstructor('ReadableStreamDefaultReader takes a single argument');
      }
      const streamRecord = streamSlots(stream);
      if (streamRecord === undefined) {
        throw new TypeErrorConstructor('ReadableStreamDefaultReader argument must be a ReadableStream');
      }
      const reader = {};
      setUpReader(reader, streamRecord);
      this.#slots = reader;
    }

    static {
      readerSlots = (value) => (isObject(value) && #slots in value ? value.#slots : undefined);
    }

    read() {
      const reader = readerSlots(this);
      if (reader === undefined) return promiseRejectedWith(illegalInvocation());
      if (reader.stream === undefined) {
        return promiseRejectedWith(new TypeErrorConstructor('the reader has been released'));
      }
      const { promise, resolve, reject } = newDeferred();
      readerRead(reader, {
        chunk: (value) => resolve({ value, done: false }),
        close: () => resolve({ value: undefined, done: true }),
        error: reject,
      });
      return promise;
    }

    releaseLock() {
      const reader = readerSlots(this);
      if (reader === undefined) throw illegalInvocation();
      if (reader.stream === undefined) return;
      readerRelease(reader);
    }

    // closed and cancel are what every kind of reader has, so they come last.
    get closed() {
      const reader = readerSlots(this);
      if (reader === undefined) return promiseRejectedWith(illegalInvocation());
      return reader.closedPromise;
    }

    cancel(reason = undefined) {
      const reader = readerSlots(this);
      if (reader === undefined) return promiseRejectedWith(illegalInvocation());
      if (reader.stream === undefined) {
        return promiseRejectedWith(new TypeErrorConstructor('the reader has been released'));
      }
      return readableStreamCancel(reader.stream, reason);
    }
  }

  function newReader(stream) {
    return new ReadableStreamDefaultReader(stream.object);
  }

  // Every chunk counts as one: the same function for every strategy, named "size", and (being a
  // method) not a constructor.
  const countSize = {
    size() {
      return 1;
    },
  }.size;

  class CountQueuingStrategy {
    #highWaterMark;

    constructor(init) {
      if (arguments.length !== 1) throw new TypeErrorConstructor('CountQueuingStrategy takes a single argument');
      if (!isObject(init)) throw new TypeErrorConstructor('CountQueuingStrategy argument must be an object');
      const highWaterMark = init.highWaterMark;
      if (highWaterMark === undefined) {
        throw new TypeErrorConstructor("CountQueuingStrategy argument must have 'highWaterMark' property");
      }
      this.#highWaterMark = toNumber(highWaterMark);
    }

    static {
      countStrategyHighWaterMark = (value) => (isObject(value) && #highWaterMark in value ? value.#highWaterMark : undefined);
    }

    get highWaterMark() {
      const highWaterMark = countStrategyHighWaterMark(this);
      if (highWaterMark === undefined) throw illegalInvocation();
      return highWaterMark;
    }

    get size() {
      if (countStrategyHighWaterMark(this) === undefined) throw illegalInvocation();
      return countSize;
    }
  }

  // As for any interface of the platform, the members are enumerable and the objects say their
  // class name when turned into text.
  for (const [constructor, name] of [
    [ReadableStream, 'ReadableStream'],
    [ReadableStreamDefaultController, 'ReadableStreamDefaultController'],
    [ReadableStreamDefaultReader, 'ReadableStreamDefaultReader'],
    [CountQueuingStrategy, 'CountQueuingStrategy'],
  ]) {
    const prototype = constructor.prototype;
    for (const key of Object.getOwnPropertyNames(prototype)) {
      if (key !== 'constructor') defineProperty(prototype, key, { enumerable: true });
    }
    defineProperty(prototype, toStringTag, { value: name, configurable: true });
  }

  // A stream over a host source whose read() gives [text, atEnd] or throws: each pull enqueues one
  // chunk, the last one read together with the end, and a throw errors the stream.
  function fromHostSource(hostSource) {
    return new ReadableStream({
      pull(controller) {
        const read = hostSource.read();
        controller.enqueue(read[0]);
        if (read[1]) controller.close();
      },
    });
  }

  return freeze({ ReadableStream, ReadableStreamDefaultReader, CountQueuingStrategy, fromHostSource });
})();
