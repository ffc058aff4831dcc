"""What the web-process memory probes of this folder share: a page per shape in the start-up floor,
rounds that alternate the shapes, and the best round of each shape over a baseline page."""


import os


def write_pages(work, page, shapes, **values):
    """A folder per shape under work holding page (a %-template) as its index.html."""
    for shape in shapes:
        folder = os.path.join(work, shape)
        os.makedirs(folder)
        with open(os.path.join(folder, 'index.html'), 'w') as out:
            out.write(page % dict(values, shape=shape))


def measure_rounds(shapes, rounds, start):
    """The web process's MiB of each shape in each round; start(shape, index) runs the floor on that
    shape's page and answers the member names procs.first_call_run gives."""
    width = max(len(shape) for shape in shapes)
    web = {shape: [] for shape in shapes}
    for index in range(rounds):
        for shape in shapes:
            names = start(shape, index)
            web[shape].append(next(float(name.split()[-1]) for name in names if name.startswith('WebKitWebProces')))
            print(f'  round {index + 1} {shape:{width}s} web process {web[shape][-1]:.0f} MiB', flush=True)
    return web


def report(web, baseline, notes, heading):
    """Prints each shape's best round over the baseline shape's best, in all and a note."""
    width = max(len(shape) for shape in web)
    empty = min(web[baseline])
    print(f'\n{heading}')
    for shape, values in web.items():
        if shape == baseline:
            continue
        extra = min(values) - empty
        print(f'  {shape:{width}s} {extra:6.0f} MiB  {extra * 1024 / notes:5.2f} KiB a note')
