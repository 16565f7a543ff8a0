// The state of a section's actions: whether one is running, and the error or the message the last one left.
import { describeError } from '$lib/api/errors';

export class ActionState {
  busy = $state(false);
  error = $state<string | null>(null);
  notice = $state<string | null>(null);

  // Runs `action`: the text it returns becomes the notice (none when it returns none), an error it throws a
  // message the user can read.
  async run(action: () => Promise<string | void>): Promise<void> {
    this.busy = true;
    this.error = null;
    this.notice = null;
    try {
      this.notice = (await action()) || null;
    } catch (e) {
      this.error = describeError(e);
    } finally {
      this.busy = false;
    }
  }
}
